// Keys pressed without pauses end where the same keys pressed one at a time end.
import { describe } from 'node:test';
import { Key } from 'selenium-webdriver';
import { useDesktop } from './harness.mjs';
import { sequenceTable, ctrl, PAUSE } from './sequencing.mjs';

const X = useDesktop();

// Each row: the keys, where they start (page 1 at zoom 1, single view, upright, unless `start`
// says otherwise) and where they must end, sent without pauses as well as one at a time. No row
// presses a zoom or a zone key while a turn runs (refused on purpose) or two turns while a turn
// runs (they share one queue slot on purpose): those end differently depending on when the keys
// land, and the rule leaves them out.
describe('keys sent without pauses end where the same keys sent one at a time end', () => sequenceTable(X, [
  { steps: ['d', Key.ARROW_RIGHT], expect: { page: 2, spread: true }, why: 'the turn asked during the switch to spread view is kept' },
  { steps: [Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.HOME], expect: { page: 1 }, why: 'Home empties the queue slot and stands' },
  {
    steps: [Key.END, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.HOME, PAUSE, Key.ARROW_RIGHT],
    expect: { page: 2 },
    why: 'no turn left queued behind a display fires on the next single press',
  },
  { steps: ['u', Key.ARROW_RIGHT], expect: { page: 2 }, why: 'a turn after a zone request turns and ends the zone' },
  { steps: ['m', Key.ESCAPE, Key.ARROW_RIGHT], expect: { page: 2 }, why: 'a zone ended by Escape, then a turn' },
  { steps: ['r', Key.ARROW_RIGHT, 'r', 'r'], expect: { page: 2, rotation: 0 }, why: 'a turn between rotations, back upright' },
  { steps: [Key.END, Key.ARROW_LEFT], expect: { page: 11 }, why: 'the turn back asked while the last page is drawn is kept' },
  { steps: [' ', Key.ARROW_RIGHT, ' '], expect: { page: 2, overlay: false }, why: 'the shortcut overlay opened and closed around a turn' },
  { steps: [Key.ARROW_RIGHT, ' '], expect: { page: 2, overlay: true }, why: 'the shortcut overlay opened during a turn stays open' },
  { steps: [ctrl('g'), '7', Key.ENTER, Key.ARROW_RIGHT], expect: { page: 8 }, why: 'the turn asked while the jump target is drawn is kept' },
  { steps: [ctrl('0'), Key.ARROW_RIGHT], start: { zoom: 1.5 }, expect: { page: 2 }, why: 'the turn asked while the zoom reset is drawn is kept' },
  { steps: ['d', ctrl('g'), '7', Key.ENTER], expect: { page: 6, spread: true }, why: 'a jump in spread view shows the spread that holds the page' },
  { steps: ['u', Key.HOME], start: { page: 5 }, expect: { page: 1 }, why: 'a display ends the zone requested before it' },
]));
