import assert from 'node:assert/strict';
import {test} from 'node:test';

import {forwardConsole, logLine} from '../../ui/src/forward.js';

test(
    'a console line joins its arguments: errors with their stack, strings, JSON for the rest',
    () => {
      const error = new Error('boom');
      const cyclic = {};
      cyclic.self = cyclic;
      const cases = [
        [['tap on the vesk in state', 'thinking'], 'tap on the vesk in state thinking'],
        [['show_pages', error], `show_pages boom\n${error.stack}`],
        [[{gen: 3}, [1, 'a'], 2, null, true], '{"gen":3} [1,"a"] 2 null true'],
        [[undefined, cyclic], 'undefined [object Object]'],
        [[], ''],
      ];
      for (const [args, line] of cases) assert.equal(logLine(args), line);
    });

test(
    'console lines, uncaught errors and unhandled rejections reach the log and the console', () => {
      const written = [];
      const target = new EventTarget();
      target.console = Object.fromEntries(
          ['log', 'warn', 'error'].map((l) => [l, (...a) => written.push([l, ...a])]));
      const logged = [];
      forwardConsole((level, message) => logged.push([level, message]), target);

      target.console.log('a', 1);
      target.console.warn('b');
      target.console.error('c');
      const uncaught =
          Object.assign(new Event('error'), {message: 'Uncaught TypeError: x', error: 'x'});
      target.dispatchEvent(uncaught);
      target.dispatchEvent(Object.assign(new Event('unhandledrejection'), {reason: 'refused'}));

      assert.deepEqual(written, [['log', 'a', 1], ['warn', 'b'], ['error', 'c']]);
      assert.deepEqual(logged, [
        ['log', 'a 1'],
        ['warn', 'b'],
        ['error', 'c'],
        ['error', 'Uncaught TypeError: x x'],
        ['error', 'unhandled rejection refused'],
      ]);
    });
