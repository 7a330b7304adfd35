// The page side of the round-trip benchmark through the layer: on "bench_run" it runs a batch of
// sequential queries or a burst (runner.js), counts the events that follow, sends an array of
// numbers, or sends one long query that it builds itself and reports its answer ("bench_long");
// each batch ends with the query "done".
let received = 0;
let expected = 0;
let parse = false;
const numbers = {};

app.setMessageCallback('bench_run', function(name, args) {
  if (args[0] === 'queries') {
    runQueries(args[1], args[2]);
  } else if (args[0] === 'burst') {
    runBurst(args[1], args[2]);
  } else if (args[0] === 'numbers') {
    const count = args[1];
    if (!numbers[count]) numbers[count] = Array.from({length: count}, (_, i) => i);
    app.sendMessage('bench_numbers', numbers[count]);
  } else if (args[0] === 'long') {
    const text = args[2] + 'x'.repeat(args[1] - args[2].length);
    const answered = (success, code, response) =>
        app.sendMessage('bench_long', [text.length, success, code, response.length, response.slice(0, 64)]);
    window.cefQuery({request: text, onSuccess: (response) => answered(true, 0, response),
                     onFailure: (code, message) => answered(false, code, message)});
  } else {
    received = 0;
    expected = args[1];
    parse = args[0] === 'events-json';
  }
  return true;
});

app.setMessageCallback('tessel_evt', function(name, args) {
  if (parse) JSON.parse(args[1]);
  if (++received === expected) window.cefQuery({request: 'done'});
  return true;
});

window.cefQuery({request: 'ready'});
