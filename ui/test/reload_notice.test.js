import { expect, test } from 'vitest';
import { reloadNotice } from '../src/reload_notice.js';

test.each([
  { name: 'a first load', search: '', text: null },
  { name: 'a crash', search: '?reloaded=crash', text: 'The page crashed and was loaded again; any mirroring was stopped.' },
  { name: 'the memory limit', search: '?reloaded=memory', text: 'The page ran out of memory and was loaded again; any mirroring was stopped.' },
  { name: 'a reason the page does not know', search: '?reloaded=other', text: null },
  { name: 'a name of the object prototype', search: '?reloaded=toString', text: null },
  { name: 'another parameter', search: '?crash=reloaded', text: null },
])('$name', ({ search, text }) => {
  expect(reloadNotice(search)).toBe(text);
});
