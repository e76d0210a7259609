// Drives the built page in demo mode with Chromium: every scenario file in e2e/ (except the
// harness) exports `run`; screenshots land in web/test-output/. Fails on any failed check,
// console error or policy violation.
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { failures, problems, start, stop } from './e2e/harness.mjs';

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'e2e');
const scenarios = readdirSync(dir).filter((f) => f.endsWith('.mjs') && f !== 'harness.mjs').sort();

await start();
try {
  for (const file of scenarios) {
    console.log(`# ${file}`);
    const { run } = await import(pathToFileURL(path.join(dir, file)).href);
    await run();
  }
} finally {
  await stop();
}

for (const p of problems) console.log(`FAIL console: ${p}`);
if (failures.length || problems.length) {
  console.log(`${failures.length + problems.length} problem(s)`);
  process.exit(1);
}
console.log('all e2e checks passed');
