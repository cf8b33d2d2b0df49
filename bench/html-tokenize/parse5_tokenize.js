// node parse5_tokenize.js MODULES CORPUS ROUNDS: the best time of ROUNDS runs of the parse5
// package's tokenizer (installed under MODULES, its node_modules folder) over the CORPUS
// file, printed as "seconds=S tokens=N" (N counts the tokens one run hands out).
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, corpusPath, roundsText] = process.argv.slice(2);
const { Tokenizer } = require(path.join(modules, 'parse5'));
const html = fs.readFileSync(corpusPath, 'utf8');
const rounds = Number(roundsText) || 5;
let tokens = 0;
const count = () => { tokens++; };
const handler = {
  onComment: count, onDoctype: count, onStartTag: count, onEndTag: count, onEof: () => {},
  onCharacter: count, onNullCharacter: count, onWhitespaceCharacter: count,
};
let best = Infinity;
for (let i = 0; i < rounds + 1; i++) {
  tokens = 0;
  const start = process.hrtime.bigint();
  new Tokenizer({ sourceCodeLocationInfo: false }, handler).write(html, true);
  const took = Number(process.hrtime.bigint() - start) / 1e9;
  if (i > 0) best = Math.min(best, took);  // the first round warms the JIT up
}
console.log(`seconds=${best} tokens=${tokens}`);
