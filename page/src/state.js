// Page-wide state and the guards every asynchronous step relies on.
//
// What the work-time modules use from here:
//   takeMembershipContext() / isContextCurrent(ctx)   membership guard
//   showAlert(id, error)                               inline alerts
//   registerFeature({ ... })                           plug a feature into the shell:
//     wire()               start-up: wire forms and buttons (clients and matters, day view)
//     wireButtons()        start-up: wire header/inbox buttons (Preparar sugerencias, Descartar todas)
//     afterSignIn()        Promise; runs together with the capture refreshes once a
//                          membership is resolved (refreshSuggestions, refreshDay)
//     reset()              sign-out reset (resetAdminForms, resetViewedDay)
//     onShowTab(name)      called by showTab after the panel switch (refreshDay on 'tiempo')
//   Every hook is optional. Register at module load; main.js imports the modules
//   before the start-up sequence runs.

import { errorText } from './durations.js';

export { errorText };

export const state = {
  // undefined = not yet decided (first auth notification always counts as a change);
  // null = no user; otherwise the user id.
  currentUserId: undefined,
  currentOwner: null,
  syncPaused: true,
  authRevision: 0,
  lastUploadAt: null,
  pendingHandOver: Promise.resolve(),
  contextTokenRequest: null,
};

// ---------------------------------------------------------------- membership context

let activeMembership = null;
let membershipRevision = 0;

export function setActiveMembership(id) {
  activeMembership = id ?? null;
  membershipRevision += 1;
}

export function takeMembershipContext() {
  return { membership: activeMembership, revision: membershipRevision };
}

export function isContextCurrent(context) {
  return (
    context != null &&
    context.membership != null &&
    context.membership === activeMembership &&
    context.revision === membershipRevision
  );
}

// ---------------------------------------------------------------- upload gate

export class SyncController {
  constructor() {
    this.identity = null;
    this.paused = true;
    this.generation = 0;
    this.running = false;
  }

  activate(identity) {
    if (identity !== this.identity) {
      this.identity = identity;
      this.generation += 1;
    }
    this.paused = false;
  }

  pause() {
    this.paused = true;
    this.generation += 1;
  }

  clear() {
    this.pause();
    this.identity = null;
  }

  isCurrent(identity) {
    return !this.paused && this.identity === identity;
  }

  async run(identity, items, step) {
    if (this.running || !this.isCurrent(identity)) return;
    const generation = this.generation;
    const stillCurrent = () => this.isCurrent(identity) && this.generation === generation;
    this.running = true;
    try {
      for (const item of items) {
        if (!stillCurrent()) break;
        await step(item, stillCurrent);
      }
    } finally {
      this.running = false;
    }
  }
}

export const syncController = new SyncController();

// ---------------------------------------------------------------- alerts

export function showAlert(id, error) {
  const element = document.getElementById(id);
  if (!element) return;
  element.textContent = errorText(error);
  element.classList.remove('hidden');
}

export function hideAlert(id) {
  const element = document.getElementById(id);
  if (!element) return;
  element.textContent = '';
  element.classList.add('hidden');
}

export function setHidden(id, hidden) {
  const element = typeof id === 'string' ? document.getElementById(id) : id;
  if (element) element.classList.toggle('hidden', hidden);
}

// ---------------------------------------------------------------- feature registry

const features = [];

export function registerFeature(feature) {
  features.push(feature);
}

export function featureHooks(name) {
  return features.filter((feature) => typeof feature[name] === 'function').map((f) => f[name]);
}

// Test support: returns the page state to its initial values.
export function resetPageStateForTests() {
  Object.assign(state, {
    currentUserId: undefined,
    currentOwner: null,
    syncPaused: true,
    authRevision: 0,
    lastUploadAt: null,
    pendingHandOver: Promise.resolve(),
    contextTokenRequest: null,
  });
  activeMembership = null;
  membershipRevision = 0;
  Object.assign(syncController, new SyncController());
  features.length = 0;
}
