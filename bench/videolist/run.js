// The anchor: the script writing the same list itself with JSON.stringify, beside the file and renamed over
// it. Prints the median in milliseconds. Usage: node run.js folder items runs
'use strict';
const fs = require('fs');
const path = require('path');

const [folder, count, runs] = [process.argv[2], Number(process.argv[3]), Math.min(Number(process.argv[4]), 1000)];
const items = [];
for (let i = 0; i < count; ++i) {
  items.push({ index: i, length: 3600.5, poster: `poster ${i}`, posterpath: `${i}.jpg`,
    posterpathreal: `C:\\Users\\me\\Videos\\posters\\${i}.jpg`, size: 3000000000 + i, video: `Holiday "${i}"`,
    videopath: `${i}.mp4`, videopathreal: `C:\\Users\\me\\Videos\\${i}.mp4` });
}
const list = { number: count, items };
const target = path.join(folder, 'node.json');
const times = [];
for (let run = 0; run < runs; ++run) {
  const start = process.hrtime.bigint();
  const text = JSON.stringify(list, (key, value) => (typeof value === 'object' ? value : String(value)), 2);
  fs.writeFileSync(`${target}.tmp`, text.replace(/\n/g, '\r\n'));
  fs.renameSync(`${target}.tmp`, target);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(3));
