// node sheets_baseline.js MODULES TOOL ROUNDS FILE...: the best time of ROUNDS passes over the
// style sheet FILEs, each parsed whole by TOOL from the packages installed under MODULES (a
// node_modules folder): "postcss" builds its rule tree (postcss.parse), "lightningcss" runs its
// native parser through transform() without minifying and with error recovery on (it also
// prints the sheet back).
// Prints "seconds=S" for one pass.
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, tool, roundsText, ...files] = process.argv.slice(2);
const rounds = Number(roundsText) || 5;
let parse;
if (tool === 'postcss') {
  const postcss = require(path.join(modules, 'postcss'));
  const sheets = files.map((f) => fs.readFileSync(f, 'utf8'));
  parse = () => sheets.forEach((css) => postcss.parse(css));
} else if (tool === 'lightningcss') {
  const lightningcss = require(path.join(modules, 'lightningcss'));
  const sheets = files.map((f) => ({filename: f, code: fs.readFileSync(f)}));
  parse = () => sheets.forEach((s) => lightningcss.transform({filename: s.filename, code: s.code, minify: false, errorRecovery: true}));
} else {
  throw new Error('unknown tool ' + tool);
}
let best = Infinity;
for (let i = 0; i < rounds + 1; i++) {
  const start = process.hrtime.bigint();
  parse();
  const took = Number(process.hrtime.bigint() - start) / 1e9;
  if (i > 0) best = Math.min(best, took);  // the first pass warms the JIT up
}
console.log(`seconds=${best}`);
