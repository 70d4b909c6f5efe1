// The page follows the core's contract in both directions: a field, an event or an error kind the core
// renames in contract.generated.ts, with the page left as it is, fails the page's type check.
//
//   node tests/gates/contract_closed.mjs <renderer folder>
//
// Each case renames one name inside one declaration of the generated contract (as `make contract`
// would after the same rename in the core) and type-checks the page against that copy, in memory,
// with the page's own compiler options. The case holds when a file of the page that uses the old name
// gets an error naming it. Files that mention the old name are checked first, and a case stops at its
// first such error.
import { createRequire } from 'node:module';
import path from 'node:path';
import fs from 'node:fs';

const renderer = path.resolve(process.argv[2] ?? 'renderer');
const ts = createRequire(path.join(renderer, 'package.json'))('typescript');
const contractPath = path.join(renderer, 'src/app/logic/contract.generated.ts');
const contract = fs.readFileSync(contractPath, 'utf8');

// [what the case shows, the declaration's first line, the old text in it, the new text]
const cases = [
  ['a command reply field (release feed date)', 'export interface ReleaseFeedMetadata {', 'pubDate', 'publishedAt'],
  ['a command argument field (transaction item)', 'export interface TransactionIn {', 'item_id', 'itemId'],
  ['an event payload field (quote progress item)', 'export interface QuoteProgressOut {', 'itemId', 'item'],
  ['an event name (quote progress)', 'export interface Events {', "'quotes:progress'", "'quotes:progressed'"],
  ['an error kind (busy file)', 'export type ErrorKind =', "'busy'", "'inUse'"],
];

// The contract with `from` renamed to `to` inside the declaration that begins with `head`.
function renamed(head, from, to) {
  const start = contract.indexOf(head);
  if (start < 0) throw new Error(`the contract has no declaration ${head}`);
  const end = contract.indexOf(head.endsWith('{') ? '\n}' : ';', start);
  const body = contract.slice(start, end);
  const pattern = new RegExp(`(?<![\\w-])${from.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?![\\w-])`, 'g');
  const changed = body.replace(pattern, to);
  if (changed === body) throw new Error(`${head} holds no ${from}`);
  return contract.slice(0, start) + changed + contract.slice(end);
}

const config = ts.getParsedCommandLineOfConfigFile(
  path.join(renderer, 'tsconfig.test.json'),
  {},
  {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (d) => {
      throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    },
  },
);
const baseHost = ts.createCompilerHost(config.options, true);
let failures = 0;
let previous;
for (const [what, head, from, to] of cases) {
  const text = renamed(head, from, to);
  const host = {
    ...baseHost,
    getSourceFile(fileName, languageVersion, onError, shouldCreate) {
      if (path.resolve(fileName) === contractPath) return ts.createSourceFile(fileName, text, languageVersion, true);
      return baseHost.getSourceFile(fileName, languageVersion, onError, shouldCreate);
    },
  };
  const program = ts.createProgram({ rootNames: config.fileNames, options: config.options, host, oldProgram: previous });
  previous = program;
  const oldName = from.replace(/'/g, '');
  const files = program
    .getSourceFiles()
    .filter((f) => !f.isDeclarationFile && path.resolve(f.fileName) !== contractPath && !f.fileName.includes('node_modules'))
    .sort((a, b) => Number(b.text.includes(oldName)) - Number(a.text.includes(oldName)));
  let found = null;
  for (const file of files) {
    const diagnostic = program.getSemanticDiagnostics(file).find((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n').includes(oldName));
    if (diagnostic) {
      found = `${path.relative(renderer, file.fileName)}: ${ts.flattenDiagnosticMessageText(diagnostic.messageText, ' ')}`;
      break;
    }
  }
  if (found) {
    console.log(`ok: ${what}: ${from} → ${to} fails ${found}`);
  } else {
    failures++;
    console.log(`FAIL: ${what}: ${from} → ${to} in the contract, and the page still type-checks`);
  }
}
process.exit(failures ? 1 : 0);
