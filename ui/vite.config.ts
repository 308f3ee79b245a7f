/// <reference types="vitest/config" />
import fs from 'node:fs';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The Markdown editor loads its engine, icons, language pack, code styles and math/diagram renderers at run
// time from "<resource root>/dist/…". They ship inside the program (vendor/vditor), never from a network.
// Only what the editor and its previews use is copied; other diagram engines render their blocks as code.
const VDITOR_PARTS = [
  'css',
  'images',
  'js/lute',
  'js/icons',
  'js/i18n',
  'js/highlight.js',
  'js/katex',
  'js/mermaid',
];

function vendorVditor(): Plugin {
  let outDir = 'dist';
  return {
    name: 'vendor-vditor',
    apply: 'build',
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const from = path.resolve(__dirname, 'node_modules/vditor/dist');
      const to = path.join(outDir, 'vendor/vditor/dist');
      fs.rmSync(to, { recursive: true, force: true });
      for (const part of VDITOR_PARTS) {
        fs.cpSync(path.join(from, part), path.join(to, part), { recursive: true });
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), vendorVditor()],
  // Pages are served from the bridge root; the service worker must sit at /sw.js to control it.
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    sourcemap: false,
    chunkSizeWarningLimit: 800,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
