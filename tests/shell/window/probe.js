// Stands in for the views: every finding goes out through open_url, which
// the test's fake "gio" writes to a log.
const key = window.__brevora && window.__brevora.key;
let chain = Promise.resolve();
function call(name, args, withKey = true) {
  const headers = {'Content-Type': 'application/json'};
  if (withKey) headers['X-Brevora-Key'] = key;
  return fetch('/ipc/' + encodeURIComponent(name), {method: 'POST', headers, body: JSON.stringify(args || {})})
    .then(r => r.text());
}
function report(text) {
  chain = chain.then(() => call('open_url', {url: 'probe:' + text})).catch(() => {});
}
window.__brevora.emit = (name, payload) => {
  report('event ' + name + ' ' + JSON.stringify(payload));
  // Folders handed over with these names ask for a service.
  if (name !== 'open-project') return;
  if (payload.endsWith('/dialog-now')) {
    call('plugin:dialog|open', {directory: true, multiple: false, title: 'Pick a folder'})
      .then(t => report('dialog ' + t));
  }
  if (payload.endsWith('/restart-now')) call('plugin:process|restart');
  if (payload.endsWith('/dialog-type-now')) {
    call('plugin:dialog|open', {directory: true, multiple: false, title: 'Type a folder'})
      .then(t => report('typed ' + t));
  }
  // Folders named after a field put the focus there.
  const field = document.getElementById(payload.slice(payload.lastIndexOf('/') + 1).replace('focus-', ''));
  if (field && payload.includes('/focus-')) {
    field.focus();
    report('focused ' + field.id);
  }
};

// The header stand-in behaves as the views' header does.
const header = document.getElementById('header');
header.addEventListener('mousedown', e => {
  if (e.button === 0 && e.detail < 2 && e.target === e.currentTarget) {
    call('plugin:window|start_dragging').then(() => report('drag asked'));
  }
});
header.addEventListener('dblclick', e => {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  report('double click');
  call('plugin:window|toggle_maximize');
});
for (const id of ['a', 'b']) {
  const field = document.getElementById(id);
  field.addEventListener('input', () => report('field ' + id + ' ' + JSON.stringify(field.value)));
}
// The keys the menu only shows still reach the page.
document.addEventListener('keydown', e => {
  if (e.ctrlKey && e.key !== 'Control') report('key ctrl+' + (e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
});

// The page is under the policy: an inline script does not run, a link
// beside the page is not served.
window.__probeInline = 'refused';
const inline = document.createElement('script');
inline.textContent = "window.__probeInline = 'ran';";
document.head.appendChild(inline);
report('inline ' + window.__probeInline);
fetch('/linked.txt').then(r => report('link ' + r.status), () => report('link failed'));

call('get_initial_project_path_cmd').then(t => {
  report('initial ' + t);
  // Opened as the views open it, so the dialogs start beside it.
  const path = JSON.parse(t);
  if (path) call('get_project_info', {path}).then(r => report('opened ' + (JSON.parse(r).name || 'failed')));
});
call('plugin:app|version').then(t => report('version ' + t));
call('plugin:window|set_badge_count', {count: 3}).then(t => report('badge ' + t));
call('plugin:process|exit').then(t => report('exit ' + t));
call('ping', {}, false).then(() => report('nokey answered'), () => report('nokey refused'));
const before = localStorage.getItem('probe');
localStorage.setItem('probe', String(Number(before || 0) + 1));
report('storage ' + before);
report('popup ' + (window.open('https://example.com/') === null ? 'refused' : 'opened'));
setTimeout(() => { location.href = 'https://example.com/'; }, 300);
setTimeout(() => report('still here'), 1500);
