// The page follows the core's contract in both directions: a field, an event, an error kind, a word
// of an enumeration or a settings key the core renames in contract.generated.ts, with the page left
// as it is, fails the page's type check, its templates included; and a word a template spells by
// hand fails too.
//
//   node tests/gates/contract_closed.mjs <renderer folder>
//
// A contract case renames one name in the generated contract (inside one declaration, or in every
// declaration as `make contract` writes a renamed word or settings key) and checks the page against
// that copy, in memory, with the page's own compiler options and Angular's template checks. It holds
// when a file of the page that uses the old name gets an error naming it. Files that mention the old
// name are checked first, and a case stops at its first such error.
//
// A page case changes one text of one file of the page (a word in a template) and holds when that
// file gets an error on the changed line. A choice's value in a template (`mat-option`,
// `mat-button-toggle`, `mat-radio-button`, `option`) is bound to a typed constant of the contract
// (`[value]="TransactionType.buy"`), never written as a literal (`value="buy"`), so a misspelt or
// renamed word cannot pass as an unknown text; the page as it is is checked for such literals first.
// Likewise a word of a union the page writes only through its constants (a runtime phase:
// `RuntimePhase.starting`) is never a literal where the page's code expects that union: as a value,
// a key of a record over the union, or compared with a value of the union.
import { createRequire } from 'node:module';
import path from 'node:path';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

const renderer = path.resolve(process.argv[2] ?? 'renderer');
const require = createRequire(path.join(renderer, 'package.json'));
const ts = require('typescript');
const ng = await import(pathToFileURL(require.resolve('@angular/compiler-cli')).href);
const contractPath = path.join(renderer, 'src/app/logic/contract.generated.ts');
const contract = fs.readFileSync(contractPath, 'utf8');
const txDialog = 'src/app/item-dialog/transaction-form-dialog.component.ts';
const phaseTexts = 'src/app/logic/common/dialog-texts.ts';
const runtimeFlowTest = 'src/app/logic/settings/runtime-flow.test.ts';

// [what the case shows, the declaration's first line (null: every declaration), the old text, the new text]
const contractCases = [
  ['a command reply field (release feed date)', 'export interface ReleaseFeedMetadata {', 'pubDate', 'publishedAt'],
  ['a command argument field (transaction item)', 'export interface TransactionIn {', 'item_id', 'itemId'],
  ['an event payload field (quote progress item)', 'export interface QuoteProgressOut {', 'itemId', 'item'],
  ['an event name (quote progress)', 'export interface Events {', "'quotes:progress'", "'quotes:progressed'"],
  ['an error kind (busy file)', 'export type ErrorKind =', "'busy'", "'inUse'"],
  ['a transaction type word (buy)', null, 'buy', 'purchase'],
  ['a timeframe code (6m)', null, '6m', '26w'],
  ['a chart range (5Y)', null, '5Y', '60M'],
  ['a sort direction (desc)', null, 'desc', 'descending'],
  ['a portfolio column id (gainLossPct)', null, 'gainLossPct', 'gainPct'],
  ['a window call (window/ready)', null, 'window/ready', 'window/shown'],
  ['a settings key of the layout (portfolioZoomPct)', null, 'portfolioZoomPct', 'portfolioZoomPercent'],
  ['a runtime phase (downloading_archive)', null, 'downloading_archive', 'fetching_archive'],
];

// [what the case shows, the page's file, the old text, the new text]
const pageCases = [
  ['a template word (buy → purchase)', txDialog, '[value]="TransactionType.buy"', '[value]="TransactionType.purchase"'],
  ['a template word spelt by hand (buy → "purchase")', txDialog, '[value]="TransactionType.buy"', 'value="purchase"'],
  ['a runtime phase spelt by hand (starting)', phaseTexts, '[RuntimePhase.starting]:', 'starting:'],
  ['a runtime phase of an event spelt by hand (extracting)', runtimeFlowTest, 'phase: RuntimePhase.extracting', "phase: 'extracting'"],
];

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The contract with `from` renamed to `to` inside the declaration that begins with `head`, or
// everywhere for no head.
function renamed(head, from, to) {
  const pattern = new RegExp(`(?<![\\w-])${escaped(from)}(?![\\w-])`, 'g');
  if (head === null) {
    const changed = contract.replace(pattern, to);
    if (changed === contract) throw new Error(`the contract holds no ${from}`);
    return changed;
  }
  const start = contract.indexOf(head);
  if (start < 0) throw new Error(`the contract has no declaration ${head}`);
  const end = contract.indexOf(head.endsWith('{') ? '\n}' : ';', start);
  const body = contract.slice(start, end);
  const changed = body.replace(pattern, to);
  if (changed === body) throw new Error(`${head} holds no ${from}`);
  return contract.slice(0, start) + changed + contract.slice(end);
}

// "file:line" of a position of a source file, the file relative to the renderer folder.
function place(file, pos) {
  const { line } = ts.getLineAndCharacterOfPosition(file, pos);
  return `${path.relative(renderer, file.fileName)}:${line + 1}`;
}

// Choice values written as literals in the templates of a file's text: "file:line: ..." each.
const literalChoice = /<(mat-option|mat-button-toggle|mat-radio-button|option)\b[^>]*?\svalue="([^"]+)"/g;
function literalChoices(fileName, text) {
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest);
  const found = [];
  for (const m of text.matchAll(literalChoice)) {
    const at = m.index + m[0].lastIndexOf('value=');
    found.push(`${place(file, at)}: the ${m[1]} value "${m[2]}" is written by hand; bind a typed constant of the contract`);
  }
  return found;
}

// The unions whose words the page's code writes only as typed constants, each with its names.
const constantOnly = ['RuntimePhase'].map((name) => {
  const declared = new RegExp(`export type ${name} =([^;]*);`).exec(contract);
  if (!declared) throw new Error(`the contract declares no ${name}`);
  return { name, words: new Set([...declared[1].matchAll(/'([^']*)'/g)].map((m) => m[1])) };
});

// The union of `constantOnly` a type holds every word of (beside other parts: OtherWord, undefined,
// null), or none; `keys`: the type's property names instead of its texts.
function unionOf(type, keys) {
  if (!type) return null;
  const texts = keys
    ? type.getProperties().map((p) => p.getName())
    : (type.isUnion() ? type.types : [type]).filter((t) => t.isStringLiteral()).map((t) => t.value);
  return constantOnly.find((u) => [...u.words].every((w) => texts.includes(w))) ?? null;
}

const comparisons = new Set([
  ts.SyntaxKind.EqualsEqualsEqualsToken,
  ts.SyntaxKind.ExclamationEqualsEqualsToken,
  ts.SyntaxKind.EqualsEqualsToken,
  ts.SyntaxKind.ExclamationEqualsToken,
]);

// Words of `constantOnly` written as literals in a file's code: "file:line: ..." each.
function literalWords(file) {
  const checker = program.getTsProgram().getTypeChecker();
  const found = [];
  const flag = (node, union) => {
    const word = node.text;
    if (union?.words.has(word))
      found.push(`${place(file, node.getStart(file))}: the ${union.name} word "${word}" is written by hand; use ${union.name}.${word}`);
  };
  const visit = (node) => {
    if (ts.isStringLiteralLike(node)) {
      const parent = node.parent;
      if (ts.isBinaryExpression(parent) && comparisons.has(parent.operatorToken.kind)) {
        const other = parent.left === node ? parent.right : parent.left;
        flag(node, unionOf(checker.getTypeAtLocation(other), false));
      } else if (ts.isCaseClause(parent)) {
        flag(node, unionOf(checker.getTypeAtLocation(parent.parent.parent.expression), false));
      } else if (!ts.isPropertyAssignment(parent) || parent.name !== node) {
        flag(node, unionOf(checker.getContextualType(node), false));
      }
    }
    if (ts.isPropertyAssignment(node) && (ts.isIdentifier(node.name) || ts.isStringLiteral(node.name))) {
      flag(node.name, unionOf(checker.getContextualType(node.parent), true));
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

const config = ng.readConfiguration(path.join(renderer, 'tsconfig.test.json'));
if (config.errors.length) throw new Error(ts.flattenDiagnosticMessageText(config.errors[0].messageText, '\n'));
const baseHost = ts.createCompilerHost(config.options, true);
const pageFiles = () =>
  program.getTsProgram().getSourceFiles().filter((f) => !f.isDeclarationFile && !f.fileName.includes('node_modules'));
let program;

// Builds the page with `replaced` (absolute path → text) in place of those files.
function build(replaced) {
  const host = {
    ...baseHost,
    getSourceFile(fileName, languageVersion, onError, shouldCreate) {
      const text = replaced.get(path.resolve(fileName));
      if (text !== undefined) return ts.createSourceFile(fileName, text, languageVersion, true);
      return baseHost.getSourceFile(fileName, languageVersion, onError, shouldCreate);
    },
    readFile: (fileName) => replaced.get(path.resolve(fileName)) ?? baseHost.readFile(fileName),
  };
  program = new ng.NgtscProgram(config.rootNames, config.options, host, program);
}

// The first error of `file` that `wanted` accepts, as "file:line: message", or null.
function firstError(file, wanted) {
  const diagnostics = [
    ...program.getTsProgram().getSemanticDiagnostics(file),
    ...program.getNgSemanticDiagnostics(file.fileName),
  ].filter((d) => d.category === ts.DiagnosticCategory.Error && d.file);
  for (const d of diagnostics) {
    const message = ts.flattenDiagnosticMessageText(d.messageText, ' ');
    if (wanted(d, message)) return `${place(d.file, d.start ?? 0)}: ${message}`;
  }
  return null;
}

let failures = 0;
const report = (found, what, change, failure) => {
  if (found) {
    console.log(`ok: ${what}: ${change} fails ${found}`);
  } else {
    failures++;
    console.log(`FAIL: ${what}: ${change} ${failure}`);
  }
};

build(new Map());
for (const file of pageFiles()) {
  if (path.resolve(file.fileName) === contractPath) continue;
  for (const line of [...literalChoices(file.fileName, file.text), ...literalWords(file)]) {
    failures++;
    console.log(`FAIL: ${line}`);
  }
}

for (const [what, head, from, to] of contractCases) {
  build(new Map([[contractPath, renamed(head, from, to)]]));
  const oldName = from.replace(/'/g, '');
  const files = pageFiles()
    .filter((f) => path.resolve(f.fileName) !== contractPath)
    .sort((a, b) => Number(b.text.includes(oldName)) - Number(a.text.includes(oldName)));
  let found = null;
  for (const file of files) {
    found = firstError(file, (_, message) => message.includes(oldName));
    if (found) break;
  }
  report(found, what, `${from} → ${to}`, 'in the contract, and the page still type-checks');
}

for (const [what, fileName, from, to] of pageCases) {
  const full = path.join(renderer, fileName);
  const text = fs.readFileSync(full, 'utf8');
  const at = text.indexOf(from);
  if (at < 0) throw new Error(`${fileName} holds no ${from}`);
  const changed = text.slice(0, at) + to + text.slice(at + from.length);
  build(new Map([[full, changed]]));
  const file = program.getTsProgram().getSourceFile(full);
  const line = ts.getLineAndCharacterOfPosition(file, at).line;
  const found =
    firstError(file, (d) => ts.getLineAndCharacterOfPosition(d.file, d.start ?? 0).line === line) ??
    [...literalChoices(full, changed), ...literalWords(file)].find((l) => l.startsWith(`${fileName}:${line + 1}:`)) ??
    null;
  report(found, what, `${from} → ${to} in ${fileName}`, 'and the page still type-checks');
}
process.exit(failures ? 1 : 0);
