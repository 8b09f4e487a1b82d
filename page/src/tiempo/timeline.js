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

// The native half takes a session's work date at the fixed offset UTC−05:00.
const WORK_DATE_OFFSET_MS = -5 * HOUR_MS;

/** The instants of a work date: its midnight to the next, at UTC−05:00. */
export function workDateSpan(day) {
  const [y, m, d] = day.split('-').map(Number);
  const start = Date.UTC(y, m - 1, d) - WORK_DATE_OFFSET_MS;
  return { start, end: start + 24 * HOUR_MS };
}

// Whole local hours (a zone may sit half an hour or 45 minutes off UTC).
function floorLocalHour(t) {
  const at = new Date(t);
  at.setMinutes(0, 0, 0);
  return at.getTime();
}

function ceilLocalHour(t) {
  return floorLocalHour(t + HOUR_MS - 1);
}

function nextLocalHour(t) {
  const next = floorLocalHour(t + HOUR_MS);
  return next > t ? next : t + HOUR_MS;
}

/** The strip's span: at least 08:00–18:00 of the day, widened to whole hours around what it holds. */
export function timelineRange(day, blocks) {
  let start = localHour(day, 8);
  let end = localHour(day, 18);
  for (const block of blocks) {
    start = Math.min(start, block.start);
    end = Math.max(end, block.end);
  }
  // The blocks of a work date (taken at UTC−05:00) may reach into the local
  // days around it: the strip covers the local day with some slack and the
  // whole work date, nothing further.
  const work = workDateSpan(day);
  start = Math.max(start, Math.min(localHour(day, 0) - 12 * HOUR_MS, work.start));
  end = Math.min(end, Math.max(localHour(day, 24) + 12 * HOUR_MS, work.end));
  return { start: floorLocalHour(start), end: ceilLocalHour(end) };
}

function blockLabel(block) {
  return `${block.text}, ${clockTime(new Date(block.start))}\u2013${clockTime(new Date(block.end))}`;
}

// One block for the narrow blocks that start in one pixel column, coloured
// as the application (or away time) that holds most of their time.
function mergedBlock(items, range, scale) {
  const start = Math.min(...items.map((b) => b.start));
  const end = Math.max(...items.map((b) => b.end));
  const weight = new Map();
  for (const item of items) {
    const key = item.kind === 'away' ? 'away' : item.color;
    weight.set(key, (weight.get(key) ?? 0) + (item.end - item.start));
  }
  let dominant = null;
  for (const [key, total] of weight) {
    if (dominant === null || total > weight.get(dominant)) dominant = key;
  }
  const away = dominant === 'away';
  return {
    kind: 'merged',
    start,
    end,
    text: `${items.length} bloques`,
    color: away ? undefined : dominant,
    away,
    items,
    x: (start - range.start) * scale,
    width: Math.max(1, (end - start) * scale),
  };
}

/**
 * Blocks of one lane in pixels. Blocks narrower than a pixel that start in
 * the same pixel column are merged into one block of "{n} bloques", so a day
 * of thousands of sessions draws as a few hundred rectangles at most and no
 * merged block is wider than two pixels.
 */
export function layoutLane(blocks, range, width = STRIP_WIDTH) {
  const scale = width / (range.end - range.start);
  const sorted = blocks
    .filter((b) => b.end > range.start && b.start < range.end)
    .map((b) => ({ ...b, start: Math.max(b.start, range.start), end: Math.min(b.end, range.end) }))
    .sort((a, b) => a.start - b.start);
  const place = (block) => ({
    ...block,
    x: (block.start - range.start) * scale,
    width: Math.max(1, (block.end - block.start) * scale),
  });
  const out = [];
  let run = null; // { column, items }
  const flush = () => {
    if (!run) return;
    out.push(run.items.length === 1 ? place(run.items[0]) : mergedBlock(run.items, range, scale));
    run = null;
  };
  for (const block of sorted) {
    if ((block.end - block.start) * scale >= 1) {
      flush();
      out.push(place(block));
      continue;
    }
    const column = Math.floor((block.start - range.start) * scale);
    if (run && run.column !== column) flush();
    run ??= { column, items: [] };
    run.items.push(block);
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
    fill: block.kind === 'away' || block.away ? 'url(#tiempo-linea-rayado)' : block.color,
  });
  const title = svg('title');
  title.textContent = blockLabel(block);
  node.append(title, rect);
  if (block.kind === 'session' || block.kind === 'away' || block.kind === 'merged') {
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
  // Every block is focusable; the strip keeps one of them in the Tab order.
  node.setAttribute('tabindex', '-1');
  node.setAttribute('data-start', String(block.start));
  group.append(node);
  return node;
}

// A roving tab stop over the blocks: Tab reaches the strip once, the arrows
// move along a lane (Left, Right, Home, End) and across lanes (Up, Down) to
// the block nearest in time.
function wireRovingFocus(root, lanes) {
  const all = lanes.flat();
  if (all.length === 0) return null;
  const where = new Map();
  lanes.forEach((lane, laneIndex) => {
    for (const [index, item] of lane.entries()) where.set(item.node, { laneIndex, index });
  });
  const makeStop = (node) => {
    for (const item of all) item.node.setAttribute('tabindex', item.node === node ? '0' : '-1');
  };
  const moveTo = (node) => {
    makeStop(node);
    node.focus();
  };
  makeStop(all[0].node);
  const nearest = (lane, middle) =>
    lane.reduce((best, item) =>
      Math.abs(item.middle - middle) < Math.abs(best.middle - middle) ? item : best,
    );
  root.addEventListener('focusin', (event) => {
    const node = event.target.closest?.('.timeline-block');
    if (node && where.has(node)) makeStop(node);
  });
  root.addEventListener('keydown', (event) => {
    const node = event.target.closest?.('.timeline-block');
    const at = node && where.get(node);
    if (!at) return;
    const lane = lanes[at.laneIndex];
    let next = null;
    if (event.key === 'ArrowRight') next = lane[at.index + 1];
    else if (event.key === 'ArrowLeft') next = lane[at.index - 1];
    else if (event.key === 'Home') next = lane[0];
    else if (event.key === 'End') next = lane.at(-1);
    else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const step = event.key === 'ArrowDown' ? 1 : -1;
      let other = at.laneIndex + step;
      while (lanes[other] && lanes[other].length === 0) other += step;
      if (lanes[other]) next = nearest(lanes[other], lane[at.index].middle);
    } else return;
    event.preventDefault();
    if (next) moveTo(next.node);
  });
  return moveTo;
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
  for (let t = range.start; t <= range.end; t = nextLocalHour(t)) {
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
  const laneNodes = lanes.map(([name, blocks], index) => {
    const y = SCALE_HEIGHT + index * LANE_HEIGHT;
    const label = svg('text', { x: 0, y: y + LANE_HEIGHT / 2 + 4, class: 'timeline-lane-label' });
    label.textContent = name;
    root.append(label);
    const group = svg('g', { class: 'timeline-lane', 'data-lane': name });
    const nodes = blocks.map((block) => ({
      node: drawBlock(group, block, y + 3, prefill),
      middle: (block.start + block.end) / 2,
    }));
    root.append(group);
    return nodes;
  });
  const focusBlock = wireRovingFocus(root, laneNodes);

  // Dragging across the strip picks a span for the new entry: the primary
  // button only, the pointer held by the strip until it is released, and a
  // cancelled drag or a lost pointer leaves nothing armed.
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
  let drag = null; // { from, pointerId }
  const endDrag = () => {
    const ended = drag;
    drag = null;
    selection.setAttribute('visibility', 'hidden');
    if (ended && root.hasPointerCapture?.(ended.pointerId)) {
      root.releasePointerCapture(ended.pointerId);
    }
  };
  const ours = (event) => drag !== null && event.pointerId === drag.pointerId;
  root.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !event.isPrimary) return;
    if (event.target.closest('.timeline-block')) return;
    endDrag();
    drag = { from: timeAt(event), pointerId: event.pointerId };
    try {
      root.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone: its up never comes, its cancel resets.
    }
  });
  root.addEventListener('pointermove', (event) => {
    if (!ours(event)) return;
    const to = timeAt(event);
    const [a, b] = [Math.min(drag.from, to), Math.max(drag.from, to)];
    selection.setAttribute('x', String(LABEL_WIDTH + (a - range.start) * scale));
    selection.setAttribute('width', String((b - a) * scale));
    selection.setAttribute('visibility', 'visible');
  });
  root.addEventListener('pointerup', (event) => {
    if (!ours(event)) return;
    const to = timeAt(event);
    const [a, b] = [Math.min(drag.from, to), Math.max(drag.from, to)];
    endDrag();
    if (b - a < 60000) return;
    selectSpan(a, b, prefill);
  });
  for (const type of ['pointercancel', 'lostpointercapture']) {
    root.addEventListener(type, (event) => {
      if (ours(event)) endDrag();
    });
  }
  return { root, focusBlock };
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
  // A redraw puts the keyboard focus back on the block it was on.
  const area = byId('tiempo-linea-dibujo');
  const focused = area.contains(document.activeElement)
    ? document.activeElement.closest?.('.timeline-block')
    : null;
  const wasOn = focused && {
    lane: focused.closest('[data-lane]')?.getAttribute('data-lane'),
    start: focused.getAttribute('data-start'),
  };
  const { root, focusBlock } = drawStrip({ range, activity, entries: entryLane, prefill });
  area.replaceChildren(root);
  if (wasOn && focusBlock) {
    const again = root.querySelector(
      `[data-lane="${wasOn.lane}"] .timeline-block[data-start="${wasOn.start}"]`,
    );
    if (again) focusBlock(again);
  }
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
