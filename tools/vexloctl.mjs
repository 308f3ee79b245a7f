#!/usr/bin/env node
// Sim control and IPC client for a running Vexlo (see `vexloctl --help`).
import fs from 'node:fs';

const USAGE = `usage:
  vexloctl [--url URL] [--token TOKEN] <op> [json-body]            sim control: POST /__sim/<op>
  vexloctl [--url URL] [--token TOKEN] ipc <command> [json-args] [--window LABEL]
                                                                   IPC call: POST /ipc/<command>
URL is the program's start-up line ("Vexlo UI: http://127.0.0.1:<port>/?token=<token>") or the address
in it; without --url it is taken from VEXLO_URL. The token comes from --token, else from the URL, else
from VEXLO_BRIDGE_TOKEN. A body of "-" is read from standard input; no body sends {}.
Prints the JSON answer; exit status 0 when it says "ok":true, 1 when "ok":false, 2 on other failures.
Examples:
  vexloctl state
  vexloctl copy '{"text":"hello"}'
  vexloctl key '{"chord":"Alt+V"}'
  vexloctl ipc get_settings
  vexloctl ipc delete_note '{"id":3}' --window notes`;

function fail(message) {
  process.stderr.write(`vexloctl: ${message}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const options = { url: process.env.VEXLO_URL, token: undefined, window: 'main', pretty: true };
  const rest = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(`${USAGE}\n`);
      process.exit(0);
    } else if (arg === '--url') options.url = value();
    else if (arg === '--token') options.token = value();
    else if (arg === '--window') options.window = value();
    else if (arg === '--compact') options.pretty = false;
    else if (arg.startsWith('--')) fail(`unknown option ${arg}\n${USAGE}`);
    else rest.push(arg);
  }
  return { options, rest };
}

// Accepts the bare address or the whole start-up line.
function resolveTarget(options) {
  if (!options.url) fail(`no address: pass --url or set VEXLO_URL\n${USAGE}`);
  const match = /https?:\/\/\S+/.exec(options.url);
  if (!match) fail(`not an address: ${options.url}`);
  let url;
  try {
    url = new URL(match[0]);
  } catch {
    fail(`not an address: ${match[0]}`);
  }
  const token = options.token ?? url.searchParams.get('token') ?? process.env.VEXLO_BRIDGE_TOKEN;
  if (!token) fail('no token: pass --token or use the address with ?token=');
  return { origin: url.origin, token };
}

function readBody(text) {
  if (text === undefined) return '{}';
  const body = text === '-' ? fs.readFileSync(0, 'utf8') : text;
  try {
    JSON.parse(body);
  } catch (e) {
    fail(`the body is not JSON: ${e.message}`);
  }
  return body;
}

async function main() {
  const { options, rest } = parseArgs(process.argv.slice(2));
  if (rest.length === 0) fail(USAGE);
  const { origin, token } = resolveTarget(options);
  const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
  let path;
  let body;
  if (rest[0] === 'ipc') {
    if (rest.length < 2 || rest.length > 3) fail(USAGE);
    path = `/ipc/${encodeURIComponent(rest[1])}`;
    body = readBody(rest[2]);
    headers['X-Vexlo-Window'] = options.window;
  } else {
    if (rest.length > 2) fail(USAGE);
    path = `/__sim/${encodeURIComponent(rest[0])}`;
    body = readBody(rest[1]);
  }

  let response;
  try {
    response = await fetch(origin + path, { method: 'POST', headers, body });
  } catch (e) {
    fail(`cannot reach ${origin}: ${e.cause?.message ?? e.message}`);
  }
  const text = await response.text();
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    fail(`HTTP ${response.status}: ${text.trim() || response.statusText}`);
  }
  process.stdout.write(`${options.pretty ? JSON.stringify(answer, null, 2) : JSON.stringify(answer)}\n`);
  process.exit(answer?.ok === true ? 0 : answer?.ok === false ? 1 : 2);
}

main();
