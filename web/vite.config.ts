import { defineConfig } from 'vite';

// The build output is embedded into the executable; the page is served from the app's own
// origin, so everything is addressed from "/" and the hashed files land in /assets/.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The polyfill would be an inline script, which the page's policy refuses; the web views
    // in use all know modulepreload.
    modulePreload: { polyfill: false },
  },
});
