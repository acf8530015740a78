// Sends what the page saw to the demo service, which keeps it for the tests (GET /reports).
function report(body) {
  return fetch('/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    keepalive: true,
  }).catch(() => undefined);
}
