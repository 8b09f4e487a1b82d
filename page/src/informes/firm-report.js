// "Informes de la firma" in the "Informes" tab, for administrators: each member's time of the
// period by status with the age of their oldest draft, and each client's matters with hours,
// billed hours and the amount at current rates; both tables can be saved as CSV.
import * as backend from '../shared/backend.js';
import * as native from '../shared/native.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { formatHours } from '../shared/billing.js';
import { byId, hideAlert, setHidden, setText, showAlert } from '../shared/dom.js';
import { drawMemberChart } from './charts.js';
import { csvHours, csvNumber, csvText } from './csv.js';
import {
  STALE_DRAFT_TEXT,
  STATUSES,
  draftAgeText,
  formatAmount,
  matterFigures,
  memberFigures,
} from './firm-figures.js';
import { periodRange } from './periods.js';
import { todayKey } from '../shared/durations.js';

let isAdmin = false;
let loadSequence = 0;
let drawn = null; // { range, members, matters } of the last drawing, for the CSV files

// ---------------------------------------------------------------- CSV

export function membersCsv(members) {
  return csvText(
    [
      'Persona',
      'Registrado (h)',
      ...STATUSES.map((status) => `${status.label} (h)`),
      'Borrador más antiguo',
    ],
    members.map((member) => [
      member.name,
      csvHours(member.recorded),
      ...STATUSES.map((status) => csvHours(member[status.key])),
      member.oldestDraft ?? '',
    ]),
  );
}

export function mattersCsv(matters) {
  return csvText(
    [
      'Cliente',
      'Código',
      'Asunto',
      'Horas',
      'Horas facturadas',
      'Importe a tarifas actuales',
      'Moneda',
    ],
    matters.map((matter) => [
      matter.clientName,
      matter.code,
      matter.name,
      csvHours(matter.minutes),
      csvHours(matter.billed),
      matter.amount === null ? '' : csvNumber(formatAmount(matter.amount, { grouping: false })),
      matter.currency,
    ]),
  );
}

async function exportCsv(kind) {
  const context = takeMembershipContext();
  if (!drawn || !context.membership) return;
  const { range, members, matters } = drawn;
  const [name, text] =
    kind === 'personas'
      ? [`informe-personas-${range.from}-${range.to}.csv`, membersCsv(members)]
      : [`informe-asuntos-${range.from}-${range.to}.csv`, mattersCsv(matters)];
  hideAlert('informes-firma-error');
  setHidden('informes-firma-guardado', true);
  let path;
  try {
    path = await native.saveTextFile(name, text);
  } catch (failure) {
    if (isContextCurrent(context)) showAlert('informes-firma-error', failure);
    return;
  }
  if (!isContextCurrent(context) || path === null || path === undefined) return;
  setText('informes-firma-guardado', `Guardado en ${path}`);
  setHidden('informes-firma-guardado', false);
}

// ---------------------------------------------------------------- drawing

function row(values, data = {}) {
  const element = document.createElement('tr');
  values.forEach(([value, numeric], index) => {
    const cell = document.createElement(index === 0 ? 'th' : 'td');
    if (index === 0) cell.scope = 'row';
    if (numeric) cell.className = 'number';
    cell.textContent = value;
    element.append(cell);
  });
  Object.assign(element.dataset, data);
  return element;
}

function ageCell(member) {
  const cell = document.createElement('td');
  cell.textContent = draftAgeText(member);
  if (member.staleDrafts) {
    const badge = document.createElement('span');
    badge.className = 'badge badge-amber report-stale';
    badge.textContent = STALE_DRAFT_TEXT;
    cell.append(' ', badge);
  }
  return cell;
}

function drawMembers(members) {
  byId('informes-personas-grafico').replaceChildren(
    ...(members.length > 0 ? [drawMemberChart(members)] : []),
  );
  byId('informes-personas')
    .querySelector('tbody')
    .replaceChildren(
      ...members.map((member) => {
        const element = row(
          [
            [member.name, false],
            [formatHours(member.recorded), true],
            ...STATUSES.map((status) => [formatHours(member[status.key]), true]),
          ],
          { membershipId: member.membershipId },
        );
        element.append(ageCell(member));
        return element;
      }),
    );
}

function drawMatters(matters) {
  byId('informes-asuntos')
    .querySelector('tbody')
    .replaceChildren(
      ...matters.map((matter) =>
        row(
          [
            [matter.clientName, false],
            [`${matter.code} \u00b7 ${matter.name}`, false],
            [formatHours(matter.minutes), true],
            [formatHours(matter.billed), true],
            [
              matter.amount === null ? '—' : `${formatAmount(matter.amount)} ${matter.currency}`,
              true,
            ],
          ],
          { matterId: matter.matterId },
        ),
      ),
    );
}

// ---------------------------------------------------------------- load

export async function loadFirmReport() {
  const context = takeMembershipContext();
  if (!isAdmin || !context.membership) return false;
  const sequence = ++loadSequence;
  const range = periodRange(byId('informes-periodo').value);
  const { data, error } = await backend.fetchTimeReport(range.from, range.to);
  if (!isContextCurrent(context) || sequence !== loadSequence) return false;
  if (error) {
    showAlert('informes-firma-error', error);
    return false;
  }
  hideAlert('informes-firma-error');
  const rows = Array.isArray(data) ? data : [];
  const members = memberFigures(rows, todayKey());
  const matters = matterFigures(rows);
  drawn = { range, members, matters };
  drawMembers(members);
  drawMatters(matters);
  setHidden('informes-firma-vacio', rows.length > 0);
  for (const id of ['informes-personas-csv', 'informes-asuntos-csv']) byId(id).disabled = false;
  return true;
}

// ---------------------------------------------------------------- wiring

export function wireFirmReport() {
  byId('informes-personas-csv').addEventListener('click', () => exportCsv('personas'));
  byId('informes-asuntos-csv').addEventListener('click', () => exportCsv('asuntos'));
}

export function openFirmReport({ roles }) {
  isAdmin = roles.includes('firm_admin');
  setHidden('informes-firma', !isAdmin);
}

export function resetFirmReport() {
  isAdmin = false;
  loadSequence += 1;
  drawn = null;
  if (!byId('informes-firma')) return;
  setHidden('informes-firma', true);
  byId('informes-personas-grafico').replaceChildren();
  for (const id of ['informes-personas', 'informes-asuntos']) {
    byId(id).querySelector('tbody').replaceChildren();
  }
  for (const id of ['informes-personas-csv', 'informes-asuntos-csv']) byId(id).disabled = true;
  setHidden('informes-firma-vacio', true);
  setHidden('informes-firma-guardado', true);
  hideAlert('informes-firma-error');
}
