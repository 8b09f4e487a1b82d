// Page entry and composition root: registers the screens with account.js, in
// the order their hooks run, then starts the page once the document has been
// parsed. Imports run one way: main → shell and screens → account, dom and
// text helpers → the backend and native modules. No screen imports the shell.
import './style.css';
import { registerFeature } from './account.js';
import { startPage } from './shell.js';
import { signInScreen } from './auth-form.js';
import { uploadScreen } from './upload.js';
import { captureScreen } from './capture.js';
import { suggestionsScreen } from './suggestions.js';
import { adminScreen } from './admin.js';
import { firmBillingScreen } from './firm-billing.js';
import { entriesScreen } from './entries.js';
import { privateTitlesScreen } from './private-titles.js';
import { memberRulesScreen } from './member-rules.js';
import { autostartScreen } from './autostart.js';
import { reminderScreen } from './reminder.js';
import { awayScreen } from './away.js';
import { timelineScreen } from './timeline.js';

export const SCREENS = [
  signInScreen,
  uploadScreen,
  captureScreen,
  suggestionsScreen,
  adminScreen,
  firmBillingScreen,
  entriesScreen,
  privateTitlesScreen,
  memberRulesScreen,
  autostartScreen,
  reminderScreen,
  awayScreen,
  timelineScreen,
];

for (const screen of SCREENS) registerFeature(screen);

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => startPage(), { once: true });
} else {
  startPage();
}
