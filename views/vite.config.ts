import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

// A development build of the window (cmake -DBREVORA_DEV_SERVER=ON) loads the
// views from `npm run dev` and answers the bridge on this port; the page's
// calls and event stream go there. The backend accepts no foreign Origin, so
// the forwarded requests carry none.
const devBackend = 'http://127.0.0.1:5174';
const forward = {
  target: devBackend,
  changeOrigin: true,
  configure: (proxy: { on: (event: 'proxyReq', f: (req: { removeHeader: (name: string) => void }) => void) => void }) =>
    proxy.on('proxyReq', (req) => req.removeHeader('origin'))
};

export default defineConfig({
  plugins: [sveltekit()],
  build: { chunkSizeWarningLimit: 200 },
  server: {
    port: 5173,
    strictPort: true,
    proxy: { '/ipc': forward, '/events': forward }
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    restoreMocks: true
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
