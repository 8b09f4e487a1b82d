// Page entry: loads the shell and the screens, then runs the start-up sequence
// once the document has been parsed. Imports run one way: main → shell →
// screens → account, dom and text helpers → the backend and native modules.
// Each screen registers itself with account.js when it loads.
import './style.css';
import { startPage } from './shell.js';
import './suggestions.js';
import './admin.js';
import './entries.js';
import './private-titles.js';

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => startPage(), { once: true });
} else {
  startPage();
}
