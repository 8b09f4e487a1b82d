// The database owner's connection behind sql() in helpers.js: a worker thread keeps it open,
// runs each statement text it is sent, and answers with the text `psql -X -At -c` prints for
// it, while the test's own thread waits. The hundreds of checks of a run then cost a round
// trip each instead of a psql process and a new connection each.
import { parentPort, workerData } from 'node:worker_threads';
import pg from 'pg';

// The command tag as the server sent it ("CREATE TABLE", "INSERT 0 2"): psql prints it, the
// client keeps only its first word and counts.
const addCommandComplete = pg.Result.prototype.addCommandComplete;
pg.Result.prototype.addCommandComplete = function keepTag(msg) {
  this.tag = msg.text;
  return addCommandComplete.call(this, msg);
};

const { port, signal, connection } = workerData;
// Every value as the server's text, as psql shows it.
const client = new pg.Client({ ...connection, types: { getTypeParser: () => (value) => value } });
client.on('notice', () => {});
const connected = client.connect();

// psql's unaligned, tuples-only output: the rows of each result, fields separated by "|" and
// NULL as nothing, and the command tag of every statement but a query's (INSERT, UPDATE,
// DELETE and MERGE print theirs after the rows they return).
function psqlText(results) {
  const lines = [];
  for (const result of Array.isArray(results) ? results : [results]) {
    if (result.fields.length > 0) {
      for (const row of result.rows) lines.push(row.map((v) => v ?? '').join('|'));
      if (/^(INSERT|UPDATE|DELETE|MERGE)\b/.test(result.tag ?? '')) lines.push(result.tag);
    } else if (result.tag) {
      lines.push(result.tag);
    }
  }
  return lines.join('\n');
}

function errorText(error) {
  const parts = [`ERROR:  ${error.message}`];
  if (error.detail) parts.push(`DETAIL:  ${error.detail}`);
  if (error.hint) parts.push(`HINT:  ${error.hint}`);
  return parts.join('\n');
}

async function run(text) {
  await connected;
  try {
    const output = psqlText(await client.query({ text, rowMode: 'array' }));
    return { output };
  } catch (error) {
    return { error: error.code ? errorText(error) : String(error?.stack ?? error) };
  } finally {
    // psql ends its session after the text: a transaction the text left open goes with it.
    await client.query('rollback').catch(() => {});
  }
}

parentPort.on('message', async (text) => {
  port.postMessage(await run(text));
  Atomics.store(signal, 0, 1);
  Atomics.notify(signal, 0);
});
