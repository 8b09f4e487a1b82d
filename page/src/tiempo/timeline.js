// The day on a timeline, in the "Tiempo" tab: the owner's captured focus
// sessions and away periods of the day on screen ("Actividad") above the day's
// timed entries ("Registros"), drawn as SVG. A block prefills the new-entry
// form; dragging across the strip picks a span for it.
import * as native from '../shared/native.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { clockTime, sessionLabel } from '../shared/session-text.js';
import { byId, setHidden, setText, showAlert, hideAlert } from '../shared/dom.js';
import { formatDuration } from '../shared/durations.js';

export const TIMELINE_REFRESH_MS = 5000;
export const STRIP_WIDTH = 960;
const LABEL_WIDTH = 90;
const LANE_HEIGHT = 26;
const SCALE_HEIGHT = 18;
const SVG_NS = 'http://www.w3.org/2000/svg';
const HOUR_MS = 3600000;
const PALETTE = [
  '#1f4b45',
  '#b5652b',
  '#4f6fa8',
  '#8a5a9e',
  '#5b8a3a',
  '#a8433f',
  '#2f7f8c',
  '#7a6a2a',
];

// ---------------------------------------------------------------- pure layout

function localHour(day, hour) {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d, hour).getTime();
}

/** The strip's span: at least 08:00–18:00 of the day, widened to whole hours around what it holds. */
export function timelineRange(day, blocks) {
  let start = localHour(day, 8);
  let end = localHour(day, 18);
  for (const block of blocks) {
    start = Math.min(start, block.start);
    end = Math.max(end, block.end);
  }
  // A work date is taken at a fixed offset, so its blocks may reach a little
  // into the local days around it; nothing further widens the strip.
  start = Math.max(start, localHour(day, 0) - 12 * HOUR_MS);
  end = Math.min(end, localHour(day, 24) + 12 * HOUR_MS);
  start = Math.floor(start / HOUR_MS) * HOUR_MS;
  end = Math.ceil(end / HOUR_MS) * HOUR_MS;
  return { start, end };
}

function blockLabel(block) {
  return `${block.text}, ${clockTime(new Date(block.start))}\u2013${clockTime(new Date(block.end))}`;
}

/**
 * Blocks of one lane in pixels. Blocks narrower than a pixel are merged with
 * their neighbours into one block of "{n} bloques", so a day of thousands of
 * sessions draws as a few hundred rectangles at most.
 */
export function layoutLane(blocks, range, width = STRIP_WIDTH) {
  const scale = width / (range.end - range.start);
  const sorted = blocks
    .filter((b) => b.end > range.start && b.start < range.end)
    .map((b) => ({ ...b, start: Math.max(b.start, range.start), end: Math.min(b.end, range.end) }))
    .sort((a, b) => a.start - b.start);
  const out = [];
  let run = null;
  const flush = () => {
    if (!run) return;
    const x = (run.start - range.start) * scale;
    const w = Math.max(1, (run.end - run.start) * scale);
    out.push(
      run.items.length === 1
        ? { ...run.items[0], x, width: w }
        : {
            kind: 'merged',
            start: run.start,
            end: run.end,
            text: `${run.items.length} bloques`,
            color: '#9a927a',
            items: run.items,
            x,
            width: w,
          },
    );
    run = null;
  };
  for (const block of sorted) {
    const narrow = (block.end - block.start) * scale < 1;
    if (narrow && run && (block.start - run.end) * scale < 1) {
      run.items.push(block);
      run.end = Math.max(run.end, block.end);
      continue;
    }
    flush();
    run = { start: block.start, end: block.end, items: [block] };
    if (!narrow) flush();
  }
  flush();
  return out;
}

export function appColors(sessions) {
  const names = [...new Set(sessions.map((s) => String(s.app_name ?? '')))].sort();
  return new Map(names.map((name, i) => [name, PALETTE[i % PALETTE.length]]));
}

const minutesOf = (block) => Math.max(1, Math.round((block.end - block.start) / 60000));

export function activityBlocks(sessions, away, colors) {
  const blocks = [];
  for (const s of sessions) {
    const start = Date.parse(s.started_at);
    const end = Date.parse(s.ended_at);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) continue;
    const label = sessionLabel(s);
    blocks.push({
      kind: 'session',
      start,
      end,
      text: label === s.app_name ? label : `${s.app_name}: ${label}`,
      description: label,
      color: colors.get(String(s.app_name ?? '')),
    });
  }
  for (const p of away) {
    const start = Date.parse(p.started_at);
    const end = Date.parse(p.ended_at);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) continue;
    blocks.push({ kind: 'away', start, end, text: 'Fuera', description: '' });
  }
  return blocks;
}

export function entryBlocks(entries) {
  const blocks = [];
  for (const e of entries) {
    if (!e.startedAt || !e.endedAt) continue;
    const start = Date.parse(e.startedAt);
    const end = Date.parse(e.endedAt);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) continue;
    blocks.push({
      kind: 'entry',
      start,
      end,
      text: `${e.matterCode} \u00b7 ${e.clientName}, ${formatDuration(e.durationMinutes)}`,
      color: '#56574c',
    });
  }
  return blocks;
}

// ---------------------------------------------------------------- drawing

let drawnSignature = null;
let drawSequence = 0;
let drawn = null; // { day, entries, prefill, context }

function svg(name, attributes = {}) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

function drawBlock(group, block, y, prefill) {
  const node = svg('g', { class: `timeline-block timeline-${block.kind}` });
  const rect = svg('rect', {
    x: LABEL_WIDTH + block.x,
    y,
    width: block.width,
    height: LANE_HEIGHT - 6,
    rx: 2,
    fill: block.kind === 'away' ? 'url(#tiempo-linea-rayado)' : block.color,
  });
  const title = svg('title');
  title.textContent = blockLabel(block);
  node.append(title, rect);
  if (block.kind === 'session' || block.kind === 'away' || block.kind === 'merged') {
    node.setAttribute('tabindex', '0');
    node.setAttribute('role', 'button');
    node.setAttribute('aria-label', blockLabel(block));
    const act = () =>
      prefill({
        minutes: minutesOf(block),
        description: block.kind === 'session' ? block.description : '',
        startedAt: new Date(block.start).toISOString(),
        endedAt: new Date(block.end).toISOString(),
      });
    node.addEventListener('click', act);
    node.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      act();
    });
  } else {
    node.setAttribute('role', 'img');
    node.setAttribute('aria-label', blockLabel(block));
  }
  group.append(node);
}

function drawStrip({ range, activity, entries, prefill }) {
  const width = LABEL_WIDTH + STRIP_WIDTH;
  const height = SCALE_HEIGHT + LANE_HEIGHT * 2;
  const root = svg('svg', {
    viewBox: `0 0 ${width} ${height}`,
    width: '100%',
    role: 'group',
    'aria-label': 'Línea de tiempo del día',
    'aria-describedby': 'tiempo-linea-texto',
  });
  const defs = svg('defs');
  const pattern = svg('pattern', {
    id: 'tiempo-linea-rayado',
    width: 6,
    height: 6,
    patternUnits: 'userSpaceOnUse',
    patternTransform: 'rotate(45)',
  });
  pattern.append(svg('rect', { width: 6, height: 6, fill: '#e7dfc7' }));
  pattern.append(svg('line', { x1: 0, y1: 0, x2: 0, y2: 6, stroke: '#8a7f5c', 'stroke-width': 3 }));
  defs.append(pattern);
  root.append(defs);

  const scale = STRIP_WIDTH / (range.end - range.start);
  const hours = svg('g', { class: 'timeline-scale', 'aria-hidden': 'true' });
  for (let t = range.start; t <= range.end; t += HOUR_MS) {
    const x = LABEL_WIDTH + (t - range.start) * scale;
    hours.append(
      svg('line', { x1: x, y1: SCALE_HEIGHT - 4, x2: x, y2: height, class: 'timeline-hour' }),
    );
    const label = svg('text', { x: x + 2, y: SCALE_HEIGHT - 6, class: 'timeline-hour-label' });
    label.textContent = String(new Date(t).getHours()).padStart(2, '0');
    hours.append(label);
  }
  root.append(hours);

  const lanes = [
    ['Actividad', activity],
    ['Registros', entries],
  ];
  lanes.forEach(([name, blocks], index) => {
    const y = SCALE_HEIGHT + index * LANE_HEIGHT;
    const label = svg('text', { x: 0, y: y + LANE_HEIGHT / 2 + 4, class: 'timeline-lane-label' });
    label.textContent = name;
    root.append(label);
    const group = svg('g', { class: 'timeline-lane', 'data-lane': name });
    for (const block of blocks) drawBlock(group, block, y + 3, prefill);
    root.append(group);
  });

  // Dragging across the strip picks a span for the new entry.
  const selection = svg('rect', {
    class: 'timeline-selection',
    y: SCALE_HEIGHT,
    height: LANE_HEIGHT * 2,
    width: 0,
    visibility: 'hidden',
  });
  root.append(selection);
  const timeAt = (event) => {
    const box = root.getBoundingClientRect();
    const x = box.width > 0 ? ((event.clientX - box.left) / box.width) * width : 0;
    const fraction = Math.min(1, Math.max(0, (x - LABEL_WIDTH) / STRIP_WIDTH));
    return range.start + fraction * (range.end - range.start);
  };
  let dragFrom = null;
  root.addEventListener('pointerdown', (event) => {
    if (event.target.closest('.timeline-block')) return;
    dragFrom = timeAt(event);
  });
  root.addEventListener('pointermove', (event) => {
    if (dragFrom === null) return;
    const to = timeAt(event);
    const [a, b] = [Math.min(dragFrom, to), Math.max(dragFrom, to)];
    selection.setAttribute('x', String(LABEL_WIDTH + (a - range.start) * scale));
    selection.setAttribute('width', String((b - a) * scale));
    selection.setAttribute('visibility', 'visible');
  });
  root.addEventListener('pointerup', (event) => {
    if (dragFrom === null) return;
    const to = timeAt(event);
    const [a, b] = [Math.min(dragFrom, to), Math.max(dragFrom, to)];
    dragFrom = null;
    selection.setAttribute('visibility', 'hidden');
    if (b - a < 60000) return;
    selectSpan(a, b, prefill);
  });
  return root;
}

/** Fills the form with a span of the strip (start and end in milliseconds). */
export function selectSpan(start, end, prefill = drawn?.prefill) {
  if (!prefill) return;
  const a = Math.round(start / 60000) * 60000;
  const b = Math.round(end / 60000) * 60000;
  if (b <= a) return;
  prefill({
    minutes: Math.min(1440, (b - a) / 60000),
    description: '',
    startedAt: new Date(a).toISOString(),
    endedAt: new Date(b).toISOString(),
  });
}

function drawLegend(colors, hasAway) {
  const legend = byId('tiempo-linea-leyenda');
  const items = [...colors].map(([name, color]) => {
    const item = document.createElement('li');
    const swatch = document.createElement('span');
    swatch.className = 'timeline-swatch';
    swatch.style.background = color;
    item.append(swatch, document.createTextNode(name));
    return item;
  });
  if (hasAway) {
    const item = document.createElement('li');
    const swatch = document.createElement('span');
    swatch.className = 'timeline-swatch timeline-swatch-away';
    item.append(swatch, document.createTextNode('Fuera'));
    items.push(item);
  }
  legend.replaceChildren(...items);
}

function drawTextAlternative(activity, entries) {
  const list = byId('tiempo-linea-texto');
  const line = (lane, block) => {
    const item = document.createElement('li');
    item.textContent = `${lane}: ${blockLabel(block)}`;
    return item;
  };
  list.replaceChildren(
    ...activity.map((b) => line('Actividad', b)),
    ...entries.map((b) => line('Registros', b)),
  );
}

/**
 * Draws the timeline of `day` from the local store and the day's entries.
 * Redraws only when something changed since the last drawing.
 */
export async function drawTimeline(day, entries, prefill) {
  const context = takeMembershipContext();
  if (!context.membership) return;
  drawn = { day, entries, prefill, context };
  const sequence = ++drawSequence;
  let sessions;
  let away;
  try {
    [sessions, away] = await Promise.all([
      native.getFocusSessionsBetween(day, day),
      native.getAwayPeriods(),
    ]);
  } catch (failure) {
    if (isContextCurrent(context) && sequence === drawSequence)
      showAlert('tiempo-linea-error', failure);
    return;
  }
  if (!isContextCurrent(context) || sequence !== drawSequence) return;
  hideAlert('tiempo-linea-error');
  const dayAway = (Array.isArray(away) ? away : []).filter((p) => p.work_date === day);
  const daySessions = Array.isArray(sessions) ? sessions : [];
  const timed = entries.filter((e) => e.startedAt && e.endedAt);
  const untimed = entries.filter((e) => !(e.startedAt && e.endedAt));

  const signature = JSON.stringify([
    day,
    daySessions,
    dayAway,
    timed,
    untimed.length,
    untimed.map((e) => e.durationMinutes),
  ]);
  setHidden('tiempo-linea', false);
  if (signature === drawnSignature) return;
  drawnSignature = signature;

  const colors = appColors(daySessions);
  const activityRaw = activityBlocks(daySessions, dayAway, colors);
  const entryRaw = entryBlocks(timed);
  const range = timelineRange(day, [...activityRaw, ...entryRaw]);
  const activity = layoutLane(activityRaw, range);
  const entryLane = layoutLane(entryRaw, range);
  byId('tiempo-linea-dibujo').replaceChildren(
    drawStrip({ range, activity, entries: entryLane, prefill }),
  );
  drawLegend(colors, dayAway.length > 0);
  drawTextAlternative(activity, entryLane);

  const untimedMinutes = untimed.reduce((sum, e) => sum + (e.durationMinutes ?? 0), 0);
  setText(
    'tiempo-linea-sin-hora',
    untimed.length > 0 ? `Sin hora: ${formatDuration(untimedMinutes)}` : '',
  );
  setHidden('tiempo-linea-sin-hora', untimed.length === 0);
}

// The 5-second activity refresh: the day on screen, while the tab shows.
function refreshShown() {
  if (!drawn || !isContextCurrent(drawn.context)) return;
  if (byId('tiempo-section')?.classList.contains('hidden')) return;
  drawTimeline(drawn.day, drawn.entries, drawn.prefill);
}

export function wireTimeline() {
  setInterval(refreshShown, TIMELINE_REFRESH_MS);
}

export function resetTimeline() {
  drawSequence += 1;
  drawn = null;
  drawnSignature = null;
  byId('tiempo-linea-dibujo')?.replaceChildren();
  byId('tiempo-linea-leyenda')?.replaceChildren();
  byId('tiempo-linea-texto')?.replaceChildren();
  setText('tiempo-linea-sin-hora', '');
  setHidden('tiempo-linea', true);
  hideAlert('tiempo-linea-error');
}

export const timelineScreen = { wire: wireTimeline, reset: resetTimeline };
