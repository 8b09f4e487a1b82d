// The native call wrappers: what goes over the bridge, and what comes back unchanged.
import { afterEach, describe, expect, it } from 'vitest';
import { createBridge } from '../test-fixture.js';
import { saveTextFile } from './native.js';

afterEach(() => {
  delete window.__CORVANTIS_BRIDGE__;
});

describe('saveTextFile', () => {
  it.each([
    ['the path written', '/home/abogada/FAC-0042.txt'],
    ['null when the user cancelled', null],
  ])('sends the name and the text, and resolves to %s', async (_name, answer) => {
    const bridge = createBridge({ save_text_file: () => answer });
    window.__CORVANTIS_BRIDGE__ = bridge;
    const text = 'LEDES1998B[]\nINVOICE_DATE|INVOICE_NUMBER[]\n';
    await expect(saveTextFile('FAC-0042.txt', text)).resolves.toBe(answer);
    expect(bridge.callsOf('save_text_file')).toEqual([{ suggestedName: 'FAC-0042.txt', text }]);
  });

  it('passes a failing write on with the native text', async () => {
    const failure =
      'No se pudo guardar el archivo /media/usb/FAC-0042.txt: No queda espacio en el dispositivo (os error 28)';
    window.__CORVANTIS_BRIDGE__ = createBridge({
      save_text_file: () => {
        throw failure;
      },
    });
    await expect(saveTextFile('FAC-0042.txt', 'x')).rejects.toBe(failure);
  });
});
