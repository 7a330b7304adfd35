// The console of ZOR Client: sends the query typed and shows it, every answer and every event on
// the screen as they are. Answers and events carry passwords, keys and chat texts: the console log
// gets each line with its payload redacted (query texts keep their command prefix unless their
// family carries no secret). The line in clear goes to the debug console only, which the program
// writes to no file unless a test runner names one (ZOR_CONSOLE_PAYLOAD_LOG). A query is taken
// whole however long it is; past the program's bound it is not sent, and the page says so.
'use strict';

const PLAIN_FAMILIES = ['tesselTest', 'info_cmd:'];
const PREFIX_MAX = 32;
// The screen keeps the newest lines only, so that a flood of events cannot grow it without end.
const SCREEN_LINES = 5000;
// The program's bound on one query (QUERY_MAX_CHARACTERS), in UTF-16 units as it counts them.
const QUERY_MAX_CHARACTERS = 4194304;

const log = document.getElementById('log');
const field = document.getElementById('query');
const lengthNote = document.getElementById('length');
const sendButton = document.getElementById('send');

function tooLong() { return field.value.length > QUERY_MAX_CHARACTERS; }

// Shown while the text is past the bound: it is kept as typed or pasted, and not sent.
function checkLength() {
  const over = tooLong();
  lengthNote.hidden = !over;
  sendButton.disabled = over;
  if (over) {
    lengthNote.textContent = 'The query has ' + field.value.length.toLocaleString('en-US') +
        ' characters; the program takes at most ' + QUERY_MAX_CHARACTERS.toLocaleString('en-US') +
        '. Shorten it to send it.';
  }
}

// Characters counted as the native trace counts them: code points, not UTF-16 units.
function redacted(text) {
  let characters = 0;
  for (const _ of text) characters++;
  return '<redacted, ' + characters + ' characters>';
}

function queryForLog(request) {
  if (PLAIN_FAMILIES.some((family) => request.startsWith(family))) return request;
  const colon = request.slice(0, PREFIX_MAX).indexOf(':');
  return (colon < 0 ? '' : request.slice(0, colon + 1)) + redacted(request);
}

// Scrolled once a frame, not once a line: a burst of events lays the screen out once.
let scrollDue = false;
function keepNewestInView() {
  if (scrollDue) return;
  scrollDue = true;
  requestAnimationFrame(() => {
    scrollDue = false;
    log.scrollTop = log.scrollHeight;
  });
}

function show(kind, text, logged) {
  const line = document.createElement('div');
  line.className = kind;
  line.textContent = kind + ' ' + text;
  log.appendChild(line);
  while (log.childElementCount > SCREEN_LINES) log.firstElementChild.remove();
  keepNewestInView();
  console.log('console ' + kind + ' ' + logged);
  console.debug('console ' + kind + ' ' + text);
}

function send(request) {
  const logged = queryForLog(request);
  show('query', request, logged);
  window.cefQuery({
    request: request,
    onSuccess: (response) => show('answer', request + ' => ' + response, logged + ' => ' + redacted(response)),
    onFailure: (code, message) =>
      show('failure', request + ' => ' + code + ' ' + message, logged + ' => ' + code + ' ' + redacted(message)),
  });
}

document.getElementById('form').addEventListener('submit', (event) => {
  event.preventDefault();
  const request = field.value;
  if (request.length === 0 || tooLong()) return;
  send(request);
  field.value = '';
  checkLength();
});

field.addEventListener('input', checkLength);
field.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
  event.preventDefault();
  document.getElementById('form').requestSubmit();
});

app.setMessageCallback('tessel_evt', (name, args) => {
  const text = args.join(' | ');
  show('event', text, redacted(text));
  return true;
});

window.addEventListener('load', () => {
  field.focus();
  console.log('console ready');
});
