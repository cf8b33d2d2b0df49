// node postcss_values.js MODULES BLOCKS ROUNDS: the best time of ROUNDS passes over the
// declaration blocks in the BLOCKS file (separated by NUL bytes), each parsed by postcss (inside
// a rule) with postcss-value-parser run on the value of every declaration, using the packages
// installed under MODULES (a node_modules folder). Prints "seconds=S declarations=N values=V"
// (N counts the declarations of one pass, V the value nodes postcss-value-parser made).
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, blocksPath, roundsText] = process.argv.slice(2);
const postcss = require(path.join(modules, 'postcss'));
const valueParser = require(path.join(modules, 'postcss-value-parser'));
const blocks = fs.readFileSync(blocksPath, 'utf8').split('\0');
const rounds = Number(roundsText) || 5;
let best = Infinity;
let declarations = 0;
let values = 0;
for (let i = 0; i < rounds + 1; i++) {
  const start = process.hrtime.bigint();
  let count = 0;
  let nodes = 0;
  for (const block of blocks) {
    postcss.parse('x{' + block + '}').walkDecls((decl) => {
      nodes += valueParser(decl.value).nodes.length;
      count++;
    });
  }
  const took = Number(process.hrtime.bigint() - start) / 1e9;
  if (i > 0) best = Math.min(best, took);  // the first pass warms the JIT up
  declarations = count;
  values = nodes;
}
console.log(`seconds=${best} declarations=${declarations} values=${values}`);
