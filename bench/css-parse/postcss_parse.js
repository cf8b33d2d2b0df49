// node postcss_parse.js MODULES CORPUS ROUNDS: the best time of ROUNDS parses of the CORPUS
// file by the postcss package installed under MODULES (its node_modules folder), printed as
// "seconds=S nodes=N" (N counts the rules, at-rules and declarations of one parse).
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, corpusPath, roundsText] = process.argv.slice(2);
const postcss = require(path.join(modules, 'postcss'));
const css = fs.readFileSync(corpusPath, 'utf8');
const rounds = Number(roundsText) || 5;
let best = Infinity;
let nodes = 0;
for (let i = 0; i < rounds + 1; i++) {
  const start = process.hrtime.bigint();
  const root = postcss.parse(css);
  const took = Number(process.hrtime.bigint() - start) / 1e9;
  if (i > 0) best = Math.min(best, took);  // the first round warms the JIT up
  nodes = 0;
  root.walk(() => { nodes++; });
}
console.log(`seconds=${best} nodes=${nodes}`);
