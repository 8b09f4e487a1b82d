// What sorting names and codes in Spanish and writing clock times cost in JavaScriptCore, as
// the page did (an ICU object built on each call: `localeCompare` with a locale,
// `toLocaleTimeString` with options) beside what it does (one collator or formatter built
// once), for lists of 50 to 5,000. Run with build/bench/jsc_run bench/intl_cost.js.
const syllables = ['ra', 'mé', 'lo', 'za', 'ni', 'ño', 'ca', 'Ál', 'be', 'tu'];
let seed = 7;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const names = (count) =>
  Array.from({ length: count }, (_, i) => {
    let name = '';
    for (let j = 0; j < 4; j++) name += syllables[Math.floor(random() * syllables.length)];
    return `${name} ${i}`;
  });
// Milliseconds per run: runs repeated for at least 200 ms (the engine's clock counts whole
// milliseconds).
const time = (fn) => {
  const start = Date.now();
  let runs = 0;
  do {
    fn();
    runs++;
  } while (Date.now() - start < 200);
  return (Date.now() - start) / runs;
};
const ms = (value) => (value < 1 ? value.toFixed(3) : value.toFixed(1));

const collator = new Intl.Collator('es');
const clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const lines = ['size  sort: per call / once (ms, ratio)  clock times: per call / once (ms, ratio)'];
for (const size of [50, 500, 5000]) {
  const list = names(size);
  const perCallSort = time(() => list.slice().sort((a, b) => a.localeCompare(b, 'es')));
  const onceSort = time(() => list.slice().sort(collator.compare));
  const dates = Array.from({ length: size }, (_, i) => new Date(2026, 11, 18, 8, i % 600));
  const perCallClock = time(() => dates.map((d) => d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })));
  const onceClock = time(() => dates.map((d) => clock.format(d)));
  lines.push(
    `${String(size).padStart(5)}  ${ms(perCallSort)} / ${ms(onceSort)} (${(perCallSort / onceSort).toFixed(0)}×)` +
      `  ${ms(perCallClock)} / ${ms(onceClock)} (${(perCallClock / onceClock).toFixed(0)}×)`,
  );
}
lines.join('\n');
