// The live page: asks the control API what the simulator holds every half
// second and shows it. Texts from the simulator go into the page as text,
// never as markup: the request ring holds whatever paths clients sent.
'use strict';

const kPollMs = 500;
// How long a value that changed stays highlighted.
const kChangedMs = 2500;
const kStateBadges = {
  idle: 'neutral',
  receiving: 'info',
  stored: 'ok'
};

// ---- small helpers

// An element with attributes and children (elements or texts; null and
// undefined are left out).
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === null || value === undefined || value === false) {
      continue;
    }
    if (name === 'className') {
      node.className = value;
    } else {
      node.setAttribute(name, String(value));
    }
  }
  for (const child of children) {
    if (child === null || child === undefined) {
      continue;
    }
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function badge(text, tone, title) { return el('span', {className: 'badge ' + tone, title}, text); }

function grouped(number) { return number.toLocaleString('en-US'); }

function plural(count, one, many) { return grouped(count) + ' ' + (count === 1 ? one : many); }

function hex(value) { return '0x' + value.toString(16).toUpperCase(); }

// "4.0 KiB", or "512 bytes" below a KiB.
function sizeText(bytes) {
  if (bytes < 1024) {
    return plural(bytes, 'byte', 'bytes');
  }
  const units = ['KiB', 'MiB', 'GiB'];
  let size = bytes / 1024;
  let unit = 0;
  while (size >= 1024 && unit < units.length - 1) {
    size /= 1024;
    unit += 1;
  }
  return size.toFixed(size < 10 ? 1 : 0) + ' ' + units[unit];
}

function ordinal(n) {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) {
    return n + 'th';
  }
  return n + ({1: 'st', 2: 'nd', 3: 'rd'}[n % 10] || 'th');
}

// "2026-12-11T00:54:35.231Z" -> "00:54:35.231"
function clockOf(isoTime) {
  const match = /T([0-9:.]+)Z$/.exec(isoTime);
  return match ? match[1] : isoTime;
}

// ---- talking to the control API

class CallError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The control token, when the simulator wants one (--control-token): asked
// once, kept for this tab only.
const kTokenKey = 'dmtevbus-target control token';

async function call(method, path) {
  const headers = {};
  const token = sessionStorage.getItem(kTokenKey);
  if (token) {
    headers.Authorization = 'Bearer ' + token;
  }
  const reply = await fetch(path, {method, headers, cache: 'no-store'});
  if (!reply.ok) {
    let message = method + ' ' + path + ': HTTP ' + reply.status;
    try {
      const refusal = await reply.json();
      if (refusal && refusal.error) {
        message = method + ' ' + path + ': ' + refusal.error;
      }
    } catch (ignored) {
      // Not a JSON error: the status says enough.
    }
    throw new CallError(reply.status, message);
  }
  return reply.status === 204 ? null : reply.json();
}

// ---- what the page shows

function showProblem(text) {
  const problem = document.getElementById('problem');
  problem.textContent = text;
  problem.hidden = false;
}

function hideProblem() { document.getElementById('problem').hidden = true; }

function showLink(reachable, detail) {
  const link = document.getElementById('link');
  link.textContent = reachable ? 'live' : 'not reachable';
  link.className = 'badge ' + (reachable ? 'ok' : 'bad');
  link.title = detail || '';
  document.body.classList.toggle('stale', !reachable);
  if (reachable) {
    // UTC, as the request times are.
    document.getElementById('updated').textContent =
        'updated ' + new Date().toISOString().slice(11, 19) + ' UTC';
  }
}

function showEndpoints(endpoints) {
  const port = (number) => (number === null ? 'none' : 'port ' + number);
  document.getElementById('address').textContent = endpoints.address;
  document.getElementById('web-port').textContent = port(endpoints.web_port);
  document.getElementById('locator-port').textContent = port(endpoints.locator_port);
  document.getElementById('https-port').textContent = port(endpoints.https_port);
  document.getElementById('control-port').textContent = port(endpoints.control_port);
  document.title = 'dmtevbus-target ' + endpoints.address;
}

// What each section showed last, so that a table whose rows did not change
// is left alone: nothing under the pointer is replaced between two polls.
const shownRows = new Map();

function showRows(sectionId, view, countText, makeRow) {
  const key = JSON.stringify(view) + countText;
  if (shownRows.get(sectionId) === key) {
    return;
  }
  shownRows.set(sectionId, key);
  const section = document.getElementById(sectionId);
  section.querySelector('tbody').replaceChildren(...view.map(makeRow));
  section.querySelector('table').hidden = view.length === 0;
  section.querySelector('.empty').hidden = view.length > 0;
  section.querySelector('.count').textContent = countText;
}

// ---- configuration values

let previousValues = null;
const changedUntil = new Map();

function renderValues(values) {
  const now = Date.now();
  const current =
      new Map(values.map((v) => [v.first + '/' + v.second, v.persistent + '/' + v.working]));
  if (previousValues !== null) {
    for (const [key, pair] of current) {
      if (previousValues.get(key) !== pair) {
        changedUntil.set(key, now + kChangedMs);
      }
    }
  }
  previousValues = current;
  for (const [key, until] of changedUntil) {
    if (until <= now) {
      changedUntil.delete(key);
    }
  }
  const view = values.map((v) => {
    const key = v.first + '/' + v.second;
    return {...v, key, changed: changedUntil.has(key)};
  });
  showRows('values', view, plural(values.length, 'address', 'addresses'), valueRow);
}

function valueRow(v) {
  const differs = v.persistent !== v.working;
  return el(
      'tr', {'data-key': v.key, className: v.changed ? 'changed' : null},
      el('td', {className: 'number'}, v.first), el('td', {className: 'number'}, v.second),
      el('td', {className: 'number persistent', title: hex(v.persistent)}, v.persistent),
      el('td', {className: 'number working', title: hex(v.working)}, v.working),
      el('td', {},
         differs ? badge('working only', 'info', 'a restart brings the persistent value back') :
                   null));
}

// ---- firmware slots

// The last words seen of each receiving slot, for the rate.
const lastWords = new Map();

function renderSlots(document_) {
  const now = performance.now();
  const view = document_.slots.map((slot) => {
    if (slot.state !== 'receiving') {
      lastWords.delete(slot.first);
      return slot;
    }
    const last = lastWords.get(slot.first);
    let rate = null;
    if (last && slot.words >= last.words && now > last.time) {
      rate = Math.round(((slot.words - last.words) * 1000) / (now - last.time));
    }
    lastWords.set(slot.first, {words: slot.words, time: now});
    return {...slot, rate};
  });
  const listed = document_.slots.length;
  let countText = plural(document_.count, 'slot', 'slots');
  if (document_.count > listed) {
    countText += ', ' + grouped(listed) + ' shown';
  }
  showRows('slots', view, countText, slotRow);
}

function downloadCell(slot) {
  if (slot.state === 'receiving') {
    let text = plural(slot.words, 'word', 'words') + ' (' + sizeText(slot.words * 4) + ') so far';
    if (slot.rate !== null) {
      text += slot.rate > 0 ? ' \u00b7 ' + grouped(slot.rate) + ' words/s' : ' \u00b7 no new words';
    }
    // The target learns an image's size only at its end, so the bar shows
    // that words are arriving, not how many are left.
    return [
      el('div', {
        className: 'progress',
        role: 'progressbar',
        'aria-label': 'slot ' + slot.first + ' receiving'
      },
         el('div', {className: 'bar'})),
      el('span', {className: 'words'}, text),
    ];
  }
  if (slot.state === 'stored') {
    const size = plural(slot.size, 'byte', 'bytes') +
        (slot.size < 1024 ? '' : ' (' + sizeText(slot.size) + ')');
    return [el('span', {className: 'size'}, size + ' stored')];
  }
  return [el('span', {className: 'muted'}, '\u2013')];
}

function slotRow(slot) {
  return el(
      'tr', {'data-slot': slot.first, className: 'slot-' + slot.state},
      el('td', {className: 'number'}, slot.first),
      el('td', {}, badge(slot.state, kStateBadges[slot.state] || 'neutral')),
      el('td', {className: 'download'}, ...downloadCell(slot)),
      el('td', {className: 'mono crc'}, slot.state === 'stored' ? slot.crc32 : ''));
}

// ---- faults

function matchText(match) {
  const any = (name) => (name in match ? String(match[name]) : 'any');
  if (match.kind === 'locator') {
    return 'locator query';
  }
  if (match.kind.startsWith('configuration-')) {
    if (!('first' in match) && !('second' in match)) {
      return match.kind;
    }
    return match.kind + ' ' + any('first') + '/' + any('second');
  }
  return match.kind + ('first' in match ? ', slot ' + match.first : '');
}

function behaviourText(b) {
  switch (b.type) {
    case 'delay':
      return 'delay ' + grouped(b.ms) + ' ms' +
          (b.jitter_ms > 0 ? ' \u00b1 ' + grouped(b.jitter_ms) + ' ms' : '');
    case 'error':
      return 'error document, code ' + b.code + ', HTTP ' + b.status;
    case 'status':
      return 'bare HTTP ' + b.status;
    case 'garbage':
      return 'reply that does not decode (' + b.body + ')';
    case 'drop-data':
      return 'success reply, data dropped';
    case 'close':
      return b.after_bytes === 0 ? 'close before replying' :
                                   'close after ' + plural(b.after_bytes, 'byte', 'bytes');
    case 'hold':
      return 'hold ' + grouped(b.ms) + ' ms, then close';
    case 'no-answer':
      return 'no answer';
    case 'garbage-line':
      return 'a garbage port line';
    case 'refuse':
      return 'refuse the connection';
    case 'https-only':
      return 'name only the https port';
    case 'port':
      return 'name port ' + b.port;
    default:
      return b.type;
  }
}

function triggerText(t) {
  switch (t.type) {
    case 'always':
      return 'always';
    case 'next':
      return 'the next ' + plural(t.count, 'request', 'requests');
    case 'every':
      return t.count === 1 ? 'every request' : 'every ' + ordinal(t.count) + ' request';
    case 'after':
      return 'after the first ' + grouped(t.count);
    default:
      return t.type;
  }
}

function faultView(f) {
  return {
    id: f.id,
    match: matchText(f.match),
    behaviour: behaviourText(f.behaviour),
    trigger: triggerText(f.trigger),
    fired: f.fired,
    spent: f.trigger.type === 'next' && f.fired >= f.trigger.count,
  };
}

function renderFaults(faults) {
  showRows('faults', faults.map(faultView), plural(faults.length, 'fault', 'faults'), faultRow);
  document.getElementById('clear-faults').disabled = faults.length === 0;
}

function faultRow(f) {
  return el(
      'tr', {'data-fault': f.id, className: f.spent ? 'spent' : null},
      el('td', {className: 'number'}, f.id), el('td', {}, f.match), el('td', {}, f.behaviour),
      el('td', {}, f.trigger), el('td', {className: 'number fired'}, grouped(f.fired)),
      el('td', {},
         f.spent ?
             badge('spent', 'neutral', 'fired for all the requests it was given; fires no more') :
             badge('active', 'bad')),
      el('td', {},
         el('button', {
           type: 'button',
           className: 'clear',
           'data-fault-id': f.id,
           title: 'Remove fault ' + f.id
         },
            'Clear')));
}

// ---- last requests

function statusBadge(status) {
  if (status === 0) {
    return badge('no reply', 'bad');
  }
  const tone = status < 300 ? 'ok' : status < 400 ? 'info' : status < 500 ? 'warn' : 'bad';
  return badge(String(status), tone);
}

function renderRequests(requests) {
  const view = requests.slice().reverse();
  showRows(
      'requests', view, plural(requests.length, 'request', 'requests') + ', newest first',
      requestRow);
  document.getElementById('clear-requests').disabled = requests.length === 0;
}

function requestRow(r) {
  return el(
      'tr', {className: r.fault === null ? null : 'faulted'},
      el('td', {className: 'mono', title: r.time}, clockOf(r.time)), el('td', {}, r.server),
      el('td', {}, r.method),
      el('td', {className: 'mono path'}, r.path === '' ? '(no request line)' : r.path),
      el('td', {className: 'number'}, statusBadge(r.status)),
      el('td', {className: 'number'}, r.ms.toFixed(2)),
      el('td', {}, r.fault === null ? null : badge('fault ' + r.fault, 'bad')));
}

// ---- the poll loop

let endpointsShown = false;
let polling = false;
let pollAgain = false;
let pollTimer = null;

// A failed call is told in the header; a page fault while showing the
// answers is left to the browser's console. The next poll comes either way.
async function poll() {
  polling = true;
  try {
    let answers;
    try {
      answers = await Promise.all([
        call('GET', 'api/values'),
        call('GET', 'api/slots'),
        call('GET', 'api/faults'),
        call('GET', 'api/requests'),
        endpointsShown ? null : call('GET', 'api/simulator'),
      ]);
    } catch (error) {
      if (error instanceof CallError && error.status === 401) {
        askForToken();
      } else {
        showLink(false, error.message);
      }
      return;
    }
    const [values, slots, faults, requests, endpoints] = answers;
    if (endpoints !== null) {
      showEndpoints(endpoints);
      endpointsShown = true;
    }
    renderValues(values.values);
    renderSlots(slots);
    renderFaults(faults.faults);
    renderRequests(requests.requests);
    showLink(true);
  } finally {
    polling = false;
    pollTimer = setTimeout(poll, pollAgain ? 0 : kPollMs);
    pollAgain = false;
  }
}

// Shows the token field; a token already given was refused.
function askForToken() {
  const link = document.getElementById('link');
  link.textContent = 'token needed';
  link.className = 'badge warn';
  const form = document.getElementById('token-form');
  if (form.hidden) {
    form.querySelector('.refused').hidden = !sessionStorage.getItem(kTokenKey);
    form.hidden = false;
    form.querySelector('input').focus();
  }
}

function useToken(event) {
  event.preventDefault();
  const form = event.target;
  const input = form.querySelector('input');
  sessionStorage.setItem(kTokenKey, input.value.trim());
  input.value = '';
  form.hidden = true;
  pollSoon();
}

// After an action: show its effect now rather than at the next tick.
function pollSoon() {
  if (polling) {
    pollAgain = true;
    return;
  }
  clearTimeout(pollTimer);
  poll();
}

// Runs an action of a button, which stays disabled until it is done.
async function act(button, work) {
  button.disabled = true;
  try {
    await work();
    hideProblem();
  } catch (error) {
    showProblem(error.message);
    button.disabled = false;
  }
  pollSoon();
}

function clearFault(button) {
  const id = button.dataset.faultId;
  return act(button, async () => {
    try {
      await call('DELETE', 'api/faults/' + encodeURIComponent(id));
    } catch (error) {
      // Removed by someone else meanwhile: what the click asked for.
      if (!(error instanceof CallError && error.status === 404)) {
        throw error;
      }
    }
  });
}

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('token-form').addEventListener('submit', useToken);
  document.querySelector('#faults tbody').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-fault-id]');
    if (button !== null && !button.disabled) {
      clearFault(button);
    }
  });
  const clearAll = document.getElementById('clear-faults');
  clearAll.addEventListener('click', () => act(clearAll, () => call('DELETE', 'api/faults')));
  const clearRequests = document.getElementById('clear-requests');
  clearRequests.addEventListener(
      'click', () => act(clearRequests, () => call('DELETE', 'api/requests')));
  poll();
});
