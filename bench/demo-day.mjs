// A full demo day of the member in a local store: the sessions of a lawyer's day (six sent, two
// not yet) with two stretches of time away, as "Tiempo" draws them on its timeline.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const STORE_FOLDER = 'com.arvelmont.corvantis-desktop';

const PLAN = [
  [8, 30, 9, 10, 'Outlook', 'RE: cierre fusión pacífico - juan@andinas.com.co'],
  [9, 10, 10, 25, 'Word', 'Due diligence fusión pacífico — contrato.docx'],
  [10, 25, 10, 40, 'Excel', 'Honorarios Andinas.xlsx'],
  [11, 25, 12, 30, 'Word', 'Borrador memorial Nogal.docx'],
  [14, 0, 14, 50, 'Acrobat', 'Planos torre Nogal.pdf'],
  [14, 50, 16, 5, 'Word', 'Contestación demanda laboral.docx'],
  [16, 5, 16, 35, 'Outlook', 'Citación audiencia - obras@nogal.co'],
  [16, 35, 17, 45, 'Excel', 'Cronograma obra torre.xlsx'],
];
const AWAY = [
  [10, 40, 11, 25],
  [12, 30, 14, 0],
];

export function demoDayStore(day = new Date()) {
  const at = (h, m) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, m).toISOString();
  const workDate = (iso) => new Date(Date.parse(iso) - 5 * 3600000).toISOString().slice(0, 10);
  const sessions = PLAN.map(([h1, m1, h2, m2, app, title], i) => ({
    id: randomUUID(),
    owner_id: MEMBER_MEMBERSHIP,
    app_name: app,
    window_title: title,
    started_at: at(h1, m1),
    ended_at: at(h2, m2),
    work_date: workDate(at(h1, m1)),
    synced: i < 6,
  }));
  const away_periods = AWAY.map(([h1, m1, h2, m2]) => ({
    id: randomUUID(),
    owner_id: MEMBER_MEMBERSHIP,
    started_at: at(h1, m1),
    ended_at: at(h2, m2),
    work_date: workDate(at(h1, m1)),
  }));
  const apps = [...new Set(PLAN.map((p) => p[4]))].sort();
  return {
    accounts: {
      [MEMBER_MEMBERSHIP]: {
        sessions,
        allowed_apps: apps,
        detected_apps: apps,
        onboarding_completed: true,
        paused: true,
        away_periods,
      },
    },
  };
}

// Writes the store into XDG_DATA_HOME `dataHome`.
export function writeDemoDay(dataHome, store = demoDayStore()) {
  const dir = path.join(dataHome, STORE_FOLDER);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'activity-v2.json'), JSON.stringify(store));
}
