// Puts the page's own document body into the test window, so tests run against the shipped markup.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const source = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'index.html'), 'utf8');

export function loadDocument() {
  const parsed = new DOMParser().parseFromString(source, 'text/html');
  document.body.innerHTML = parsed.body.innerHTML;
}

export function pageSource() {
  return source;
}

// Lets every pending promise callback run.
export async function settle() {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}
