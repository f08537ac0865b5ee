import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', precompress: false, strict: true }),
    // Absolute "/_app/..." addresses: the asset lookup answers unknown paths
    // with the start page, which must then still find its modules.
    paths: { relative: false },
    prerender: { entries: ['*'] },
    output: { bundleStrategy: 'split' }
  }
};

export default config;
