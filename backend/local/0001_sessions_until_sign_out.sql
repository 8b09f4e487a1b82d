-- Sessions last until sign-out unless the server is told a lifetime (as on the hosted
-- service); rotated refresh tokens remember when, so that a retry moments later is told
-- apart from a leaked token coming back.
alter table auth.sessions alter column not_after drop default;
alter table auth.sessions alter column not_after drop not null;
alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;
