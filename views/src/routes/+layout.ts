// The page shells are prerendered; everything renders in the web view.
export const prerender = true;
export const ssr = false;
