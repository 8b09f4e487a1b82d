// Page entry: loads the feature modules, then runs the start-up sequence once
// the document has been parsed.
import './style.css';
import { startPage } from './shell.js';

// ---- work-time feature modules (each registers itself with registerFeature) ----
import './suggestions.js';
import './admin.js';
import './entries.js';

// ---- end of feature modules ----

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => startPage(), { once: true });
} else {
  startPage();
}
