// The "Informes" tab: the period shared by its two reports, "Mi tiempo" for every member and
// "Informes de la firma" for administrators.
import { byId } from '../shared/dom.js';
import { PERIODS } from './periods.js';
import { loadFirmReport, openFirmReport, resetFirmReport, wireFirmReport } from './firm-report.js';
import { loadMyTime, openMyTime, resetMyTime, wireMyTime } from './my-time.js';

export { setDayOpener } from './my-time.js';

export function loadReports() {
  return Promise.all([loadMyTime(), loadFirmReport()]);
}

function wire() {
  const period = byId('informes-periodo');
  period.replaceChildren(
    ...PERIODS.map(({ value, label }) => {
      const element = document.createElement('option');
      element.value = value;
      element.textContent = label;
      return element;
    }),
  );
  period.addEventListener('change', () => loadReports());
  wireMyTime();
  wireFirmReport();
}

function openView(info) {
  openMyTime(info);
  openFirmReport(info);
}

function reset() {
  resetMyTime();
  resetFirmReport();
  const period = byId('informes-periodo');
  if (period) period.value = PERIODS[0].value;
}

export const reportsScreen = {
  wire,
  openView,
  reset,
  onShowTab: (name) => (name === 'informes' ? loadReports() : undefined),
};
