// No import cycle among the interface's TypeScript files: a file never reaches itself again by
// following static imports (`import`, `import type`, `export … from`), directly or in a loop.
// Lazy `import()` calls are loads at run time, not part of the module graph, and are not followed.
//
//   node tests/gates/import_cycles.mjs <renderer folder> [<folder under it>]
//
// Prints each cycle as the files of one loop and ends with status 1 when there is one; the folder
// defaults to src/. Imports of packages (bare specifiers) are not followed.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The relative imports of one file, resolved to files that exist (.ts, or a folder's index.ts).
function importsOf(ts, file, text) {
  const source = ts.createSourceFile(
    file,
    text,
    ts.ScriptTarget.Latest,
    false,
    ts.ScriptKind.TS,
  );
  const found = [];
  for (const statement of source.statements) {
    const specifier =
      (ts.isImportDeclaration(statement) ||
        ts.isExportDeclaration(statement)) &&
      statement.moduleSpecifier &&
      ts.isStringLiteral(statement.moduleSpecifier)
        ? statement.moduleSpecifier.text
        : null;
    if (!specifier || !specifier.startsWith(".")) continue;
    const base = path.resolve(path.dirname(file), specifier);
    const target = [base, `${base}.ts`, path.join(base, "index.ts")].find(
      (p) => p.endsWith(".ts") && fs.existsSync(p) && fs.statSync(p).isFile(),
    );
    if (target) found.push(target);
  }
  return found;
}

function tsFiles(folder) {
  const out = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") out.push(...tsFiles(full));
    } else if (entry.name.endsWith(".ts") && !entry.name.endsWith(".d.ts")) {
      out.push(full);
    }
  }
  return out.sort();
}

// The import cycles under `folder`: each a list of files (relative to `folder`) where every file
// imports the next and the last imports the first; one loop per strongly connected group of files.
// `ts` is the TypeScript compiler module.
export function findImportCycles(ts, folder) {
  const files = tsFiles(folder);
  const edges = new Map(
    files.map((f) => [f, importsOf(ts, f, fs.readFileSync(f, "utf8"))]),
  );
  // Tarjan's strongly connected components, without recursion (import chains can be long).
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  for (const root of files) {
    if (index.has(root)) continue;
    const work = [{ node: root, next: 0 }];
    index.set(root, counter);
    low.set(root, counter++);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const frame = work[work.length - 1];
      const targets = edges.get(frame.node) ?? [];
      if (frame.next < targets.length) {
        const target = targets[frame.next++];
        if (!edges.has(target)) continue;
        if (!index.has(target)) {
          index.set(target, counter);
          low.set(target, counter++);
          stack.push(target);
          onStack.add(target);
          work.push({ node: target, next: 0 });
        } else if (onStack.has(target)) {
          low.set(frame.node, Math.min(low.get(frame.node), index.get(target)));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1].node;
        low.set(parent, Math.min(low.get(parent), low.get(frame.node)));
      }
      if (low.get(frame.node) === index.get(frame.node)) {
        const group = [];
        let member;
        do {
          member = stack.pop();
          onStack.delete(member);
          group.push(member);
        } while (member !== frame.node);
        const selfLoop =
          group.length === 1 && (edges.get(member) ?? []).includes(member);
        if (group.length > 1 || selfLoop) groups.push(new Set(group));
      }
    }
  }
  return groups.map((group) =>
    loopIn(group, edges).map((f) => path.relative(folder, f)),
  );
}

// One loop through the group's first file (in name order), by a breadth-first search inside it.
function loopIn(group, edges) {
  const start = [...group].sort()[0];
  const previous = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift();
    for (const target of edges.get(node)) {
      if (!group.has(target)) continue;
      if (target === start) {
        const loop = [];
        for (let at = node; at !== null; at = previous.get(at))
          loop.unshift(at);
        return loop;
      }
      if (!previous.has(target)) {
        previous.set(target, node);
        queue.push(target);
      }
    }
  }
  return [start];
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const renderer = path.resolve(process.argv[2] ?? "renderer");
  const folder = path.resolve(renderer, process.argv[3] ?? "src");
  const ts = createRequire(path.join(renderer, "package.json"))("typescript");
  const cycles = findImportCycles(ts, folder);
  for (const loop of cycles)
    console.log(`import cycle: ${[...loop, loop[0]].join(" -> ")}`);
  if (cycles.length > 0) {
    console.log(
      `${cycles.length} import cycle(s) under ${folder}: break each loop (move what both sides need below them).`,
    );
    process.exit(1);
  }
  console.log(`no import cycle under ${folder}`);
}
