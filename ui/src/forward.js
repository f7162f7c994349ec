// Forwards the page's console lines and uncaught errors to the program's log through `log`
// (level, message), while still writing them to the console.

// One argument as text: an error with its stack, a string as it is, anything else as JSON.
function describe(value) {
  if (value instanceof Error) return `${value.message}\n${value.stack}`;
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);  // cyclic or holding a BigInt
  }
}

export const logLine = (args) => args.map(describe).join(' ');

export function forwardConsole(log, target = globalThis) {
  const console = target.console;
  for (const level of ['log', 'warn', 'error']) {
    const write = console[level].bind(console);
    console[level] = (...args) => {
      write(...args);
      log(level, logLine(args));
    };
  }
  target.addEventListener('error', (e) => log('error', logLine([e.message, e.error])));
  target.addEventListener(
      'unhandledrejection', (e) => log('error', logLine(['unhandled rejection', e.reason])));
}
