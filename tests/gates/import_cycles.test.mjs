// The import-cycle gate on small trees of files: it finds each loop of static imports, follows
// re-exports, type-only imports and folder indexes, and leaves lazy loads and packages alone.
//
//   node --test tests/gates/import_cycles.test.mjs   (ZENTROVA_RENDERER names the interface's folder)
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { describe, it } from "node:test";

import { findImportCycles } from "./import_cycles.mjs";

const renderer = path.resolve(
  process.env.ZENTROVA_RENDERER ??
    path.join(import.meta.dirname, "../../renderer"),
);
const ts = createRequire(path.join(renderer, "package.json"))("typescript");

function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "import-cycles-"));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  return root;
}

describe("findImportCycles", () => {
  const cases = [
    {
      name: "a chain without a loop",
      files: {
        "a.ts": "import { b } from './b';",
        "b.ts": "import { c } from './c';",
        "c.ts": "export const c = 1;",
      },
      cycles: [],
    },
    {
      name: "two files importing each other",
      files: {
        "a.ts": "import { b } from './b';",
        "b.ts": "import { a } from './a';",
      },
      cycles: [["a.ts", "b.ts"]],
    },
    {
      name: "a loop of three through a type-only import and a re-export",
      files: {
        "x/store.ts": "import type { View } from '../y/view';",
        "y/view.ts": "export { svc } from '../z/service';",
        "z/service.ts": "import { store } from '../x/store';",
      },
      cycles: [
        [
          path.join("x", "store.ts"),
          path.join("y", "view.ts"),
          path.join("z", "service.ts"),
        ],
      ],
    },
    {
      name: "a file importing itself",
      files: {
        "self.ts": "import { me } from './self';\nexport const me = 1;",
      },
      cycles: [["self.ts"]],
    },
    {
      name: "a folder index reached by its folder",
      files: {
        "a.ts": "import { i } from './sub';",
        "sub/index.ts": "import { a } from '../a';",
      },
      cycles: [["a.ts", path.join("sub", "index.ts")]],
    },
    {
      name: "a lazy load back and a package import are no loop",
      files: {
        "a.ts":
          "import { b } from './b';\nimport { signal } from '@angular/core';",
        "b.ts": "export const load = () => import('./a');",
      },
      cycles: [],
    },
    {
      name: "two separate loops, one each",
      files: {
        "a.ts": "import './b';",
        "b.ts": "import './a';",
        "c.ts": "import './d';",
        "d.ts": "import './e';",
        "e.ts": "import './c';\nimport './a';",
      },
      cycles: [
        ["a.ts", "b.ts"],
        ["c.ts", "d.ts", "e.ts"],
      ],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const root = tree(c.files);
      try {
        const found = findImportCycles(ts, root).sort((l, r) =>
          l[0].localeCompare(r[0]),
        );
        assert.deepEqual(found, c.cycles);
      } finally {
        fs.rmSync(root, { recursive: true, force: true });
      }
    });
  }
});
