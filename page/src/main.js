// Page entry and composition root: registers the screens with account.js, in
// the order their hooks run, wires what one screen asks of another, then starts
// the page once the document has been parsed.
//
// Layout: shared/ holds what every screen uses (backend and native calls, the
// account, DOM helpers, durations, display texts, shared controls); shell/ the
// frame around the tabs (sign-in, tab switching, the close-of-day reminder); one
// folder per tab for its screen and its parts. Imports run one way: main → shell
// and tab folders → shared. No tab imports another tab or the shell.
import './style.css';
import { registerFeature } from './shared/account.js';
import { showTab, startPage } from './shell/shell.js';
import { signInScreen } from './shell/auth-form.js';
import { uploadScreen } from './shared/upload.js';
import { captureScreen } from './actividad/capture.js';
import { refreshSuggestions, suggestionsScreen } from './sugerencias/suggestions.js';
import { adminScreen, onMatterSaved } from './admin/admin.js';
import { firmBillingScreen } from './admin/firm-billing.js';
import { billingDataScreen } from './admin/billing-data.js';
import { timekeepersScreen } from './admin/timekeepers.js';
import { entriesScreen, showDay } from './tiempo/entries.js';
import { privateTitlesScreen } from './actividad/private-titles.js';
import { memberRulesScreen } from './sugerencias/member-rules.js';
import { autostartScreen } from './actividad/autostart.js';
import { reminderScreen } from './shell/reminder.js';
import { awayScreen } from './tiempo/away.js';
import { timelineScreen } from './tiempo/timeline.js';
import { reviewScreen } from './revision/review.js';
import { billingScreen } from './facturacion/billing-tab.js';
import { reportsScreen, setDayOpener } from './informes/reports.js';
import { focusFirst } from './shared/dom.js';

export const SCREENS = [
  signInScreen,
  uploadScreen,
  captureScreen,
  suggestionsScreen,
  adminScreen,
  firmBillingScreen,
  billingDataScreen,
  timekeepersScreen,
  entriesScreen,
  privateTitlesScreen,
  memberRulesScreen,
  autostartScreen,
  reminderScreen,
  awayScreen,
  timelineScreen,
  reviewScreen,
  billingScreen,
  reportsScreen,
];

for (const screen of SCREENS) registerFeature(screen);
onMatterSaved(refreshSuggestions);
setDayOpener((day) => {
  showDay(day);
  showTab('tiempo');
  focusFirst('tiempo-fecha');
});

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => startPage(), { once: true });
} else {
  startPage();
}
