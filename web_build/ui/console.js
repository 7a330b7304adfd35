// The console of ZOR Client: sends a query to the native side, shows every answer and every
// event as it arrives, and writes each line to the browser console (the program's console log).
'use strict';

const log = document.getElementById('log');
const field = document.getElementById('query');

function show(kind, text) {
  const line = document.createElement('div');
  line.className = kind;
  line.textContent = kind + ' ' + text;
  log.appendChild(line);
  console.log('console ' + kind + ' ' + text);
}

function send(request) {
  show('query', request);
  window.cefQuery({
    request: request,
    onSuccess: (response) => show('answer', request + ' => ' + response),
    onFailure: (code, message) => show('failure', request + ' => ' + code + ' ' + message),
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
