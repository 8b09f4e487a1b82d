-- Expired sign-in flows are removed by their age (page or code); the lookups by id, by
-- code and by age each have an index.
create index if not exists flow_state_created_idx on auth.flow_state (created_at);
create index if not exists flow_state_code_issued_idx on auth.flow_state (auth_code_issued_at);
