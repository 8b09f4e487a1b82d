// The page's folders are its layers: shared/ below everything, the shell and the
// tabs above it, main.js on top. A tab that imports another tab (or the shell)
// ties two screens together behind main.js's back.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = import.meta.dirname;
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g;

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return entry.name.endsWith('.js') && !entry.name.endsWith('.test.js') ? [path] : [];
  });
}

const folderOf = (path) => {
  const parts = relative(root, path).split(sep);
  return parts.length > 1 ? parts[0] : '';
};

function layerFaults(files) {
  const faults = [];
  for (const [file, text] of files) {
    const from = folderOf(file);
    if (from === '') continue; // main.js and the test fixture wire everything
    for (const [, specifier] of text.matchAll(IMPORT)) {
      const to = folderOf(resolve(file, '..', specifier));
      const allowed = to === from || to === 'shared' || (to === '' && specifier.endsWith('.css'));
      if (!allowed) faults.push(`${relative(root, file)} imports ${specifier}`);
    }
  }
  return faults;
}

describe('page layers', () => {
  it('tabs and the shell import only their own folder and shared/', () => {
    const files = sources(root).map((file) => [file, readFileSync(file, 'utf8')]);
    expect(files.length).toBeGreaterThan(10);
    expect(layerFaults(files)).toEqual([]);
  });

  it('finds a tab importing another tab, and shared/ importing a tab', () => {
    const faults = layerFaults([
      [join(root, 'admin', 'x.js'), "import { a } from '../sugerencias/suggestions.js';"],
      [join(root, 'shared', 'y.js'), "const m = await import('../tiempo/entries.js');"],
      [
        join(root, 'tiempo', 'z.js'),
        "import { b } from './entries.js';\nimport '../shared/dom.js';",
      ],
    ]);
    expect(faults).toEqual([
      'admin/x.js imports ../sugerencias/suggestions.js',
      'shared/y.js imports ../tiempo/entries.js',
    ]);
  });
});
