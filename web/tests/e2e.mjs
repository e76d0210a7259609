// Drives the built page in demo mode with Chromium: every scenario file in e2e/ (except the
// harness) exports `run` and is one test, so that a failure names its scenario and the others
// still run; screenshots land in web/test-output/. A scenario fails on any failed check, console
// error or policy violation.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { closePages, failures, problems, start, stop } from './e2e/harness.mjs';

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'e2e');
// E2E_SCENARIO names one scenario (its file name without .mjs), so that each can run as a test of its own.
const only = process.env.E2E_SCENARIO;
const scenarios = readdirSync(dir)
  .filter((f) => f.endsWith('.mjs') && f !== 'harness.mjs' && (!only || f === `${only}.mjs`))
  .sort();
if (only && scenarios.length === 0) throw new Error(`no scenario named ${only}`);

before(start);
after(stop);
afterEach(closePages);

for (const file of scenarios) {
  test(path.basename(file, '.mjs'), { timeout: 240_000 }, async () => {
    failures.length = 0;
    problems.length = 0;
    const { run } = await import(pathToFileURL(path.join(dir, file)).href);
    await run();
    assert.deepEqual([...failures, ...problems.map((p) => `console: ${p}`)], []);
  });
}
