import { describe, expect, it } from 'vitest';
import { $, createBridge, deferred, isHidden, loadPage, settle } from '../test-fixture.js';

async function pageWith(handlers) {
  const page = await loadPage({ bridge: createBridge(handlers) });
  const autostart = await import('./autostart.js');
  autostart.wireAutostart();
  await autostart.refreshAutostart();
  await settle();
  return { ...page, autostart };
}

function toggle() {
  $('autostart-check').click();
}

describe('Iniciar Corvantis al iniciar sesión en este equipo', () => {
  it('shows the switch and turns it on and off', async () => {
    let enabled = true;
    const { bridge } = await pageWith({
      get_autostart: () => enabled,
      set_autostart: (args) => {
        enabled = args.enabled;
        return null;
      },
    });
    expect($('autostart-check').checked).toBe(true);
    expect($('autostart-check').closest('label').textContent.trim()).toBe(
      'Iniciar Corvantis al iniciar sesión en este equipo',
    );
    toggle();
    await settle();
    expect(bridge.callsOf('set_autostart')).toEqual([{ enabled: false }]);
    expect(enabled).toBe(false);
    expect($('autostart-check').disabled).toBe(false);
  });

  it('puts the box back and shows the Spanish message when the change fails', async () => {
    const answer = deferred();
    const { bridge } = await pageWith({
      get_autostart: () => false,
      set_autostart: () => answer.promise,
    });
    toggle();
    expect($('autostart-check').disabled).toBe(true);
    answer.reject('No se pudo activar el inicio automático: Permission denied (os error 13)');
    await settle();
    expect(bridge.callsOf('set_autostart')).toEqual([{ enabled: true }]);
    expect($('autostart-check').checked).toBe(false);
    expect($('autostart-check').disabled).toBe(false);
    expect(isHidden('autostart-error')).toBe(false);
    expect($('autostart-error').textContent).toBe(
      'No se pudo activar el inicio automático: Permission denied (os error 13)',
    );
  });

  it('shows a failed read', async () => {
    await pageWith({
      get_autostart: () => {
        throw 'El inicio automático no está disponible en este equipo.';
      },
    });
    expect($('autostart-error').textContent).toBe(
      'El inicio automático no está disponible en este equipo.',
    );
  });
});
