// English texts of the views.

export default {
  app: {
    name: 'Brevora',
    noProject: 'No project selected',
    noOpenspec: 'No openspec/',
    loading: 'Loading...',
    confirm: 'Confirm',
    cancel: 'Cancel'
  },
  common: {
    close: 'Close',
    move: 'Move {item}'
  },
  project: {
    frontmatterUpdated: 'Slash commands format updated'
  },
  nav: {
    overview: 'Overview',
    specs: 'Specs',
    changes: 'In Progress',
    archive: 'Archived',
    todos: 'Memo',
    settings: 'Settings'
  },
  specs: {
    searchPlaceholder: 'Search specs...',
    noResults: 'No matching results found',
    linkedFiles: 'Linked Files',
    expand: 'Expand',
    hide: 'Hide'
  },
  header: {
    openProject: 'Open Project',
    openRecent: 'Open Recent'
  },
  stats: {
    specs: 'Specs',
    activeChanges: 'Active Changes',
    archived: 'Archived',
    staleChanges: 'Stale'
  },
  overview: {
    searching: 'Searching...',
    searchInitializing: 'Building search index...',
    clear: 'Clear',
    specsTitle: 'Specs',
    modified: 'Modified',
    incompleteTodos: 'Memo',
    viewAllTodos: 'View All'
  },
  changes: {
    title: 'Active Changes',
    searchPlaceholder: 'Search...',
    noResults: 'No results found',
    archive: 'Archive',
    archiving: 'Archiving...',
    archiveFailed: 'Failed to archive',
    delete: 'Delete',
    deleting: 'Deleting...',
    deleteConfirm: 'Delete "{name}"? This cannot be undone.',
    deleteFailed: 'Failed to delete',
    tasks: 'tasks',
    loadingTasks: 'Loading...',
    noTasks: 'No tasks',
    addTaskPlaceholder: 'Add a task...',
    markAllComplete: 'Mark All Complete',
    markAllCompleteConfirm: 'Are you sure you want to mark all tasks as complete?',
    resetTasks: 'Reset Tasks',
    resetTasksConfirm: 'Are you sure you want to reset all tasks? This will mark all tasks as incomplete.',
    validate: 'Validate',
    validatePassed: 'Validation Passed',
    validateFailed: 'Validation Failed',
    errors: 'Errors',
    tabProposal: 'Proposal',
    tabDesign: 'Design',
    tabTasks: 'Tasks',
    tabSpecs: 'Specs',
    noProposal: 'No proposal content',
    loadingSpecs: 'Loading specs...',
    noSpecs: 'No delta specs',
    edit: 'Edit',
    cancel: 'Cancel',
    save: 'Save',
    specSaved: 'Spec saved',
    specSaveFailed: 'Failed to save spec',
    proposalSaved: 'Proposal saved',
    proposalSaveFailed: 'Failed to save proposal',
    designSaved: 'Design saved',
    designSaveFailed: 'Failed to save design',
    specValidationWarning: 'Spec Format Warning',
    specSaveAnyway: 'Save anyway?',
    copyName: 'Copy name',
    markComplete: 'Mark as complete',
    markIncomplete: 'Mark as incomplete',
    deleteTask: 'Delete task',
    addTask: 'Add task'
  },
  archived: {
    title: 'Archived Changes',
    searchPlaceholder: 'Search archived changes...',
    archivedAt: 'Archived',
    noContent: 'No content available',
    noResults: 'No results found for',
    moreMatches: '...and {count} more matches',
    delete: 'Delete',
    deleteConfirm: 'Delete "{name}"? This cannot be undone.',
    deleteFailed: 'Failed to delete',
    unarchive: 'Unarchive',
    unarchiving: 'Unarchiving...',
    unarchiveConfirm:
      'Unarchive "{name}"? This will move it back to active changes and restore the specs that were modified.',
    unarchiveFailed: 'Failed to unarchive'
  },
  archive: {
    previewTitle: 'Archive Preview',
    specsToUpdate: 'Specs to Update',
    incompleteTasksWarning: 'Incomplete tasks found',
    incompleteTasksCount: '{n} task(s) incomplete',
    confirmAllComplete: 'I confirm all tasks are complete',
    willMarkComplete: 'Tasks will be marked as complete on archive',
    validationWarnings: 'Validation Warnings',
    newSpec: 'New',
    added: 'added',
    modified: 'modified',
    removed: 'removed',
    renamed: 'renamed',
    noChanges: 'No changes',
    noSpecUpdates: 'No specs to update',
    noDeltaSpecs: 'No delta specs found, will archive directly',
    skipSpecs: 'Skip spec updates (move to archive only)',
    confirmArchive: 'Confirm Archive'
  },
  settings: {
    title: 'Project Settings',
    saved: 'Saved!',
    saveFailed: 'Failed to save',
    noContext: 'No project description set.',
    addContext: 'Add description',
    contextPlaceholder:
      'Tech stack: TypeScript, React, Node.js\nArchitecture: REST API backed by PostgreSQL\nConventions: small commits, tests next to the code',
    showMore: 'Show more',
    showLess: 'Show less',
    inspiredBy: 'Inspired by OpenSpec',
    madeWith: 'Made with {coffee} and {heart}'
  },
  cli: {
    title: 'CLI Command',
    description: 'Install the "brevora" command to open projects from your terminal.',
    statusInstalled: 'Installed',
    statusNotInstalled: 'Not installed',
    install: 'Install CLI Command',
    installing: 'Installing...',
    uninstall: 'Uninstall CLI Command',
    uninstalling: 'Uninstalling...',
    loading: 'Loading...',
    devModeNotice: 'Development build: the command will point to this development copy of the app.',
    windowsRestartHint: 'Restart your terminal so that the PATH change takes effect.',
    installSuccess: 'CLI installed',
    uninstallSuccess: 'CLI uninstalled',
    alreadyInstalled: 'CLI already installed',
    notInstalled: 'CLI is not installed',
    installFailed: 'Failed to install CLI',
    uninstallFailed: 'Failed to uninstall CLI',
    loadFailed: 'Failed to load CLI status'
  },
  empty: {
    openProject: 'Open a project to get started.',
    noOpenspec: "This project doesn't have an openspec/ directory.",
    initOpenspec: 'Initialize OpenSpec',
    noSpecs: 'No specs found.',
    noChanges: 'No active changes.',
    noArchived: 'No archived changes yet.'
  },
  init: {
    title: 'Initialize OpenSpec',
    description: 'Select which AI tools you use (multiple selection)',
    recommended: 'Recommended',
    others: 'Others',
    cancel: 'Cancel',
    confirm: 'Initialize'
  },
  time: {
    justNow: 'Just now',
    minuteAgo: '{n} min ago',
    minutesAgo: '{n} mins ago',
    hourAgo: '{n} hour ago',
    hoursAgo: '{n} hours ago',
    dayAgo: '{n} day ago',
    daysAgo: '{n} days ago',
    unknown: 'Unknown'
  },
  sidebar: {
    recentProjects: 'Recent Projects',
    noRecentProjects: 'No recent projects',
    remove: 'Remove',
    star: 'Star',
    unstar: 'Unstar'
  },
  theme: {
    title: 'Appearance',
    light: 'Light',
    dark: 'Dark'
  },
  pagination: {
    prev: 'Previous',
    next: 'Next'
  },
  todo: {
    title: 'Memo',
    add: 'Add',
    placeholder: 'Enter memo...',
    empty: 'No memos yet',
    delete: 'Delete',
    edit: 'Edit',
    saveFailed: 'Failed to save memos: {error}'
  },
  updater: {
    available: 'Update available',
    title: 'App Update',
    currentVersion: 'Current version',
    newVersion: 'New version available',
    checkUpdate: 'Check for updates',
    checking: 'Checking...',
    upToDate: "You're up to date",
    downloadNow: 'Update now',
    downloading: 'Downloading...',
    ready: 'Update ready. Restart to install.',
    restart: 'Restart',
    error: 'Update check failed'
  },
  backup: {
    title: 'Data Backup',
    description: 'Export and import your openspec directory.',
    export: 'Export',
    exporting: 'Exporting...',
    import: 'Import',
    importing: 'Importing...',
    selectedFile: 'Selected',
    cancel: 'Cancel',
    execute: 'Execute Import',
    exportSuccess: 'Export completed',
    exportFailed: 'Export failed',
    importSuccess: 'Import completed',
    importFailed: 'Import failed',
    noOpenspec: 'This project has no openspec/ directory to back up.',
    selectZipFile: 'Select ZIP file',
    importConfirmTitle: 'Import OpenSpec',
    importConfirmMessage:
      'This will replace the current openspec directory. The existing data will be backed up to ~/.brevora/backups/. Continue?'
  },
  agents: {
    title: 'Manage Agents',
    description: 'Select which AI coding agents to enable for this project.',
    manage: 'Manage Agents',
    recommended: 'Recommended',
    others: 'Others',
    global: 'Global',
    installed: 'installed',
    noAgents: 'No agents installed',
    noChanges: 'No Changes',
    applyChanges: 'Apply Changes',
    noOpenspec: 'Initialize OpenSpec first',
    loadFailed: 'Failed to load agents',
    updateSuccess: 'Agents updated',
    updateFailed: 'Failed to update agents',
    refresh: 'Update Skills',
    refreshing: 'Updating...',
    refreshSuccess: 'Skills updated',
    refreshFailed: 'Failed to update skills'
  },
  migrate: {
    title: 'Upgrade to OPSX Format',
    description:
      'This project uses the legacy OpenSpec format. We recommend upgrading to the new OPSX 1.0 format for better feature support.',
    whatChanges: 'What will change:',
    change1: 'Create openspec/config.yaml configuration file',
    change2: 'Generate new OPSX skill files',
    change3: 'Keep existing specs and changes data',
    skip: 'Later',
    migrate: 'Upgrade Now',
    migrating: 'Upgrading...',
    success: 'Upgrade complete',
    failed: 'Upgrade failed'
  },
  openspecCli: {
    notInstalled: 'OpenSpec CLI not installed',
    outdated: 'OpenSpec CLI is outdated',
    currentVersion: 'Current version',
    minimumVersion: 'Minimum required'
  },
  tour: {
    next: 'Next',
    prev: 'Previous',
    done: 'Done',
    'header-open-project': { title: 'Open Project', description: 'Click here to open a project folder.' },
    'header-recent-projects': { title: 'Recent Projects', description: 'Quickly access your recently opened projects.' },
    'header-theme': { title: 'Theme', description: 'Switch between light and dark themes.' },
    'header-locale': { title: 'Language', description: 'Switch between English and Chinese.' },
    'nav-overview': { title: 'Overview', description: 'View project status and statistics at a glance.' },
    'nav-changes': { title: 'In Progress', description: 'Track proposed changes and their status.' },
    'nav-specs': { title: 'Specs', description: 'Manage your specification documents.' },
    'nav-archive': { title: 'Archived', description: 'Browse completed and archived changes.' },
    'nav-todos': { title: 'Memo', description: 'Keep notes and memos for your project.' }
  }
};
