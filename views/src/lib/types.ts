// Records the backend answers with; field names are the JSON keys.

export interface ProjectInfo {
  path: string;
  name: string;
  has_openspec: boolean;
  specs_count: number;
  changes_count: number;
  archived_count: number;
  frontmatter_updated: boolean;
}

export interface SpecInfo {
  id: string;
  path: string;
  name: string;
  modified: number | null;
}

export interface ChangeInfo {
  id: string;
  path: string;
  name: string;
  modified: number | null;
  has_proposal: boolean;
  has_tasks: boolean;
  tasks_total: number;
  tasks_done: number;
}

export interface ArchivedInfo {
  id: string;
  path: string;
  name: string;
  archived_at: number | null;
  has_tasks: boolean;
  tasks_total: number;
  tasks_done: number;
}

export interface RecentProject {
  path: string;
  name: string | null;
  starred: boolean;
  last_opened_at: string;
}

export interface TodoItem {
  id: string;
  text: string;
  completed: boolean;
  created_at: string | number;
  order: number;
}

export interface SearchResult {
  file_path: string;
  file_name: string;
  category: string;
  line_number: number;
  line_content: string;
  context_before: string[];
  context_after: string[];
}

export interface RequirementBlock {
  header_line: string;
  name: string;
  raw: string;
}

export interface DeltaPlan {
  added: RequirementBlock[];
  modified: RequirementBlock[];
  removed: string[];
  renamed: { from: string; to: string }[];
}

export interface DeltaSpecInfo {
  capability: string;
  path: string;
  content: string;
  plan: DeltaPlan;
}

export interface TraceBlock {
  source: string;
  updated: string;
  code: string[];
  tests: string[];
}

export interface TraceInfo {
  requirement: string;
  traces: TraceBlock[];
}

export interface SpecUpdateInfo {
  capability: string;
  exists: boolean;
  added: number;
  modified: number;
  removed: number;
  renamed: number;
}

export interface ArchivePreview {
  change_id: string;
  spec_updates: SpecUpdateInfo[];
  incomplete_tasks: number;
  warnings: string[];
  has_delta_specs: boolean;
}

export interface ArchiveFullResult {
  archived_id: string;
  applied_specs: string[];
  snapshot_created: boolean;
  total_added: number;
  total_modified: number;
  total_removed: number;
  total_renamed: number;
}

export interface ChangeValidateResult {
  is_valid: boolean;
  errors: string[];
  warnings: string[];
}

export interface DeltaSpecValidationResult {
  is_valid: boolean;
  errors: string[];
  has_content: boolean;
}

export interface AgentInfo {
  id: string;
  name: string;
  description: string;
  installed: boolean;
  recommended: boolean;
  global: boolean;
}

export interface OpenSpecCliStatus {
  installed: boolean;
  version: string | null;
  meets_minimum: boolean;
  minimum_version: string;
}

// The terminal command's state and the outcome of installing or removing it.
export interface CliStatus {
  is_installed: boolean;
  install_path: string;
  target_path: string;
  path_contains_local_bin: boolean;
  is_dev: boolean;
  platform: string;
}

export interface CliCommandResult {
  status: CliStatus;
  message_code: 'already_installed' | 'not_installed' | null;
}
