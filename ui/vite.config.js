import { defineConfig } from 'vite';

// One document, one script and one style sheet with content-hashed names under assets/: the program
// embeds exactly these three files.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 100000000,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.js'],
  },
});
