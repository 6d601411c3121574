// Zone requests that race a display end in a view that agrees with the state.
import { describe } from 'node:test';
import { Key } from 'selenium-webdriver';
import { useDesktop } from './harness.mjs';
import { sequenceTable, ctrl, PAUSE } from './sequencing.mjs';

const X = useDesktop();

// A zone requested while a display draws its page: the zone goes to the page displayed, the
// state names the zone exactly while a zone is on screen, and the next toggle brings back the
// whole page of the page the indicator names. A high zoom makes the page slower to draw than the
// zone, which is drawn at its own scale.
describe('a zone request racing a display', () => sequenceTable(X, [2, 4].flatMap((zoom) => [
  { steps: [Key.END, 'u', PAUSE, 'u'], start: { page: 5, zoom }, expect: { page: 12, zoom }, why: 'the zone of the last page, then its whole page' },
  { steps: [Key.HOME, 'u', PAUSE, 'u'], start: { page: 5, zoom }, expect: { page: 1, zoom }, why: 'the zone of the first page, then its whole page' },
  { steps: [ctrl('g'), '9', Key.ENTER, 'u', PAUSE, 'u'], start: { page: 5, zoom }, expect: { page: 9, zoom }, why: 'the zone of the jump target, then its whole page' },
  { steps: [Key.END, 'u'], start: { page: 5, zoom }, expect: { page: 12, zoom, zone: 'top' }, why: 'the zone of the last page stays on screen' },
  { steps: [ctrl('g'), '9', Key.ENTER, 'm'], start: { page: 5, zoom }, expect: { page: 9, zoom, zone: 'middle' }, why: 'the zone of the jump target stays on screen' },
])));
