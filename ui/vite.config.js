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
    // The combined style sheet would otherwise be named after its source file; the program expects
    // both bundled files under the entry's name.
    rollupOptions: {
      output: { assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.js'],
    // The first test of a file also pays for loading the page's modules, which on a busy machine
    // took longer than the default 5 s (and a hook that imports them, longer than the default 10 s).
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
