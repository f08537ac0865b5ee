// Stands in for the views when none are embedded: asks for the first-argument
// path and opens that project the way the views do, then says so through
// open_url (the benchmark's fake opener notes it).
const key = window.__brevora.key;
const call = (name, args) => fetch('/ipc/' + encodeURIComponent(name), {
  method: 'POST', headers: {'X-Brevora-Key': key, 'Content-Type': 'application/json'},
  body: JSON.stringify(args || {})}).then(r => r.json()).catch(() => null);
(async () => {
  const path = await call('get_initial_project_path_cmd');
  await call('get_project_info', {path});
  const p = {projectPath: path};
  await Promise.all([call('list_specs', p), call('list_changes', p), call('list_archived', p), call('get_todos', p),
                     call('read_config_context', p), call('detect_legacy_openspec', p), call('detect_openspec_cli')]);
  await call('init_search_db', p);
  await call('start_file_watcher', p);
  await call('open_url', {url: 'bench:opened'});
})();
