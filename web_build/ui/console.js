// The console of ZOR Client: sends a query to the native side, shows every answer and every
// event as it arrives, and writes each line to the browser console (the program's console log).
// Query texts carry passwords and keys: they are shown and logged redacted, their command prefix
// and length kept, unless their family is known to carry none.
'use strict';

const PLAIN_FAMILIES = ['tesselTest', 'info_cmd:'];
const PREFIX_MAX = 32;

const log = document.getElementById('log');
const field = document.getElementById('query');

function show(kind, text) {
  const line = document.createElement('div');
  line.className = kind;
  line.textContent = kind + ' ' + text;
  log.appendChild(line);
  console.log('console ' + kind + ' ' + text);
}

function forLog(request) {
  if (PLAIN_FAMILIES.some((family) => request.startsWith(family))) return request;
  const colon = request.slice(0, PREFIX_MAX).indexOf(':');
  return (colon < 0 ? '' : request.slice(0, colon + 1)) + '<redacted, ' + request.length + ' characters>';
}

function send(request) {
  const shown = forLog(request);
  show('query', shown);
  window.cefQuery({
    request: request,
    onSuccess: (response) => show('answer', shown + ' => ' + response),
    onFailure: (code, message) => show('failure', shown + ' => ' + code + ' ' + message),
  });
}

document.getElementById('form').addEventListener('submit', (event) => {
  event.preventDefault();
  const request = field.value;
  if (request.length > 0) send(request);
  field.value = '';
});

app.setMessageCallback('tessel_evt', (name, args) => {
  show('event', args.join(' | '));
  return true;
});

window.addEventListener('load', () => {
  field.focus();
  console.log('console ready');
});
