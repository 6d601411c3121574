// The shortcut table and the navigation keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readerNavFromKey, shortcutAction, edgeTurn } from '../../ui/reader/keys.js';

const key = (k, mods = {}) => ({ key: k, code: '', ctrlKey: false, altKey: false, shiftKey: false, ...mods });

test('navigation keys by key or by code', () => {
  const cases = [
    [{ key: 'ArrowRight' }, 1], [{ key: 'PageDown' }, 1], [{ key: 'ArrowDown' }, 1],
    [{ key: 'ArrowLeft' }, -1], [{ key: 'PageUp' }, -1], [{ key: 'ArrowUp' }, -1],
    [{ key: 'Home' }, 'home'], [{ key: 'End' }, 'end'],
    [{ key: 'Unidentified', code: 'End' }, 'end'], [{ key: 'x', code: 'KeyX' }, 0],
  ];
  for (const [event, nav] of cases) assert.equal(readerNavFromKey(event), nav, JSON.stringify(event));
});

test('the shortcut table', () => {
  const cases = [
    [key('o', { ctrlKey: true }), true, 'open'],
    [key('O', { ctrlKey: true, shiftKey: true }), true, 'open'],
    [key('g', { ctrlKey: true }), true, 'jump'],
    [key('0', { ctrlKey: true }), true, 'zoom-reset'],
    [key('1', { ctrlKey: true }), true, 'display-primary'],
    [key('2', { ctrlKey: true }), true, 'display-secondary'],
    [key('F11'), false, 'fullscreen'],
    [key('r'), false, 'rotate'],
    [key('R', { shiftKey: true }), true, 'rotate'],
    [key('r', { ctrlKey: true }), true, null],
    [key('b', { altKey: true }), true, null],
    [key('b'), true, 'bookmark'],
    [key('d'), true, 'spread'],
    [key('u'), true, 'zone-top'],
    [key('m'), true, 'zone-middle'],
    [key('l'), true, 'zone-bottom'],
    [key(' '), true, 'hints'],
    [key(' '), false, null],
    [key(' ', { shiftKey: true }), true, null],
    [key('o'), true, null],
    [key('f', { ctrlKey: true }), true, 'find'],
    [key('F', { ctrlKey: true, shiftKey: true }), true, 'find'],
    [key('f', { ctrlKey: true }), false, null],
    [key('f'), true, null],
    [key('F3'), true, 'find-next'],
    [key('F3', { shiftKey: true }), true, 'find-previous'],
    [key('F3'), false, null],
    [key('a', { ctrlKey: true }), true, 'select-all'],
    [key('a', { ctrlKey: true }), false, null],
    [key('c', { ctrlKey: true }), true, 'copy'],
    [key('c', { ctrlKey: true, altKey: true }), true, null],
    [key('c'), true, null],
    // Alt with an arrow: back and forward along the links followed, with a document only
    [key('ArrowLeft', { altKey: true }), true, 'link-back'],
    [key('ArrowRight', { altKey: true }), true, 'link-forward'],
    [key('Unidentified', { code: 'ArrowLeft', altKey: true }), true, 'link-back'],
    [key('ArrowLeft', { altKey: true }), false, null],
    [key('ArrowLeft'), true, null],
    [key('ArrowLeft', { altKey: true, ctrlKey: true }), true, null],
    [key('ArrowLeft', { altKey: true, shiftKey: true }), true, null],
    [key('ArrowLeft', { altKey: true, metaKey: true }), true, null],
    [key('ArrowUp', { altKey: true }), true, null],
  ];
  for (const [event, docOpen, action] of cases) {
    assert.equal(shortcutAction(event, docOpen), action, `${JSON.stringify(event)} doc ${docOpen}`);
  }
});

test('the outer tenth on either side turns', () => {
  assert.deepEqual([0, 0.09, 0.1, 0.5, 0.9, 0.95, 1].map(edgeTurn), [-1, -1, 0, 0, 0, 1, 1]);
});
