-- Firm records: firms, people, memberships, clients and matters, activity signals,
-- suggestions and time entries. Only objects a hosted Supabase project also has are
-- relied on: auth.users, auth.uid(), the roles anon and authenticated.
--
-- A project may already hold objects of its own (a starter template's public.profiles,
-- handle_new_user() and on_auth_user_created, a schema called private): every name here is
-- ours, and rights are granted and revoked only on the objects these migrations create.

create schema corvantis_private;
revoke all on schema corvantis_private from public;
grant usage on schema corvantis_private to authenticated;

create table public.firms (
  id uuid primary key default gen_random_uuid(),
  name text not null check (length(btrim(name)) > 0),
  created_at timestamptz not null default now()
);

create table public.member_profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  display_name text,
  email text,
  created_at timestamptz not null default now()
);

create table public.firm_memberships (
  id uuid primary key default gen_random_uuid(),
  firm_id uuid not null references public.firms (id) on delete cascade,
  user_id uuid not null references public.member_profiles (id) on delete cascade,
  status text not null default 'active' check (status in ('active', 'inactive')),
  created_at timestamptz not null default now(),
  unique (firm_id, user_id)
);
create index firm_memberships_user_idx on public.firm_memberships (user_id, status);

create table public.membership_roles (
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  role text not null check (role in ('firm_admin', 'member')),
  primary key (membership_id, role)
);

create table public.clients (
  id uuid primary key default gen_random_uuid(),
  firm_id uuid not null references public.firms (id) on delete cascade,
  legal_name text not null check (length(btrim(legal_name)) > 0),
  short_name text not null default '',
  currency text not null default 'COP' check (currency ~ '^[A-Z]{3}$'),
  external_key text,
  status text not null default 'active' check (status in ('active', 'inactive')),
  created_at timestamptz not null default now(),
  unique (firm_id, external_key)
);
create index clients_firm_idx on public.clients (firm_id, status);

create table public.client_domains (
  id uuid primary key default gen_random_uuid(),
  firm_id uuid not null references public.firms (id) on delete cascade,
  client_id uuid not null references public.clients (id) on delete cascade,
  domain text not null check (domain = lower(domain) and length(domain) > 0),
  -- One domain names one client of a firm, otherwise the engine could not tell them apart.
  constraint client_domains_firm_id_domain_key unique (firm_id, domain)
);

create table public.matters (
  id uuid primary key default gen_random_uuid(),
  firm_id uuid not null references public.firms (id) on delete cascade,
  client_id uuid not null references public.clients (id) on delete restrict,
  code text not null check (length(btrim(code)) > 0),
  name text not null check (length(btrim(name)) > 0),
  description text not null default '',
  practice_area text not null default '',
  responsible_membership_id uuid references public.firm_memberships (id) on delete set null,
  status text not null default 'active' check (status in ('active', 'closed')),
  created_at timestamptz not null default now(),
  unique (firm_id, code)
);
create index matters_client_idx on public.matters (client_id);

create table public.matter_keywords (
  id uuid primary key default gen_random_uuid(),
  matter_id uuid not null references public.matters (id) on delete cascade,
  keyword text not null check (length(btrim(keyword)) > 0),
  unique (matter_id, keyword)
);

create table public.signals (
  id uuid primary key default gen_random_uuid(),
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  external_id text not null check (length(external_id) > 0),
  title text not null default '',
  starts_at timestamptz not null,
  ends_at timestamptz not null,
  work_date date not null,
  -- Set when the suggestion engine has taken this signal into a suggestion.
  suggested_at timestamptz,
  created_at timestamptz not null default now(),
  unique (membership_id, external_id),
  check (ends_at >= starts_at)
);
create index signals_unsuggested_idx on public.signals (membership_id) where suggested_at is null;

create table public.suggestions (
  id uuid primary key default gen_random_uuid(),
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  signal_id uuid not null references public.signals (id) on delete cascade,
  work_date date not null,
  window_title text not null default '',
  matter_id uuid references public.matters (id) on delete set null,
  suggested_minutes integer not null check (suggested_minutes between 1 and 1440),
  -- From the first to the last moment of every signal taken into the suggestion.
  started_at timestamptz,
  ended_at timestamptz,
  suggested_description text,
  confidence numeric(3, 2) not null check (confidence between 0 and 1),
  match_reason jsonb not null default '{"via":"ninguno"}',
  status text not null default 'pending' check (status in ('pending', 'confirmed', 'dismissed')),
  created_at timestamptz not null default now(),
  resolved_at timestamptz
);
create index suggestions_pending_idx on public.suggestions (membership_id, status, created_at);

create table public.time_entries (
  id uuid primary key default gen_random_uuid(),
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  matter_id uuid not null references public.matters (id) on delete restrict,
  work_date date not null,
  duration_minutes integer not null check (duration_minutes between 1 and 1440),
  description text,
  is_billable boolean not null default true,
  status text not null default 'draft'
    check (status in ('draft', 'submitted', 'returned', 'approved', 'invoiced')),
  started_at timestamptz,
  ended_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  submitted_at timestamptz,
  check (started_at is null or ended_at is null or ended_at >= started_at)
);
create index time_entries_day_idx on public.time_entries (membership_id, work_date);
create index time_entries_recent_idx on public.time_entries (membership_id, created_at desc);

-- A profile for every account, named from the sign-up metadata.
create function corvantis_private.create_member_profile() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  insert into public.member_profiles (id, display_name, email)
  values (new.id, nullif(btrim(coalesce(new.raw_user_meta_data ->> 'nombre', '')), ''), new.email)
  on conflict (id) do update set email = excluded.email;
  return new;
end
$$;
revoke all on function corvantis_private.create_member_profile() from public, anon, authenticated;

create trigger corvantis_member_profile_on_signup
  after insert on auth.users
  for each row execute function corvantis_private.create_member_profile();

-- The app reads a membership's person as the embedded resource "profiles". A function
-- taking a membership row is a relationship of that name (a computed relationship), so
-- the name resolves even where a project's own public.profiles table already exists.
create function public.profiles(public.firm_memberships) returns setof public.member_profiles
language sql stable rows 1 as $$
  select p.* from public.member_profiles p where p.id = $1.user_id
$$;

-- Helpers for the row rules. SECURITY DEFINER so that reading the caller's memberships
-- does not itself go through the membership rules (which would recurse).
create function corvantis_private.active_membership_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select m.id from public.firm_memberships m
  where m.user_id = auth.uid() and m.status = 'active'
$$;

create function corvantis_private.active_firm_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select m.firm_id from public.firm_memberships m
  where m.user_id = auth.uid() and m.status = 'active'
$$;

create function corvantis_private.colleague_user_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select m.user_id from public.firm_memberships m
  where m.firm_id in (select corvantis_private.active_firm_ids())
$$;

create function corvantis_private.colleague_membership_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select m.id from public.firm_memberships m
  where m.firm_id in (select corvantis_private.active_firm_ids())
$$;

-- The row rules call these as the signed-in user; they take no argument and see only the
-- caller's own memberships.
revoke all on function
  corvantis_private.active_membership_ids(), corvantis_private.active_firm_ids(),
  corvantis_private.colleague_user_ids(), corvantis_private.colleague_membership_ids()
from public, anon;
grant execute on function
  corvantis_private.active_membership_ids(), corvantis_private.active_firm_ids(),
  corvantis_private.colleague_user_ids(), corvantis_private.colleague_membership_ids()
to authenticated;
revoke all on function public.profiles(public.firm_memberships) from public, anon;
grant execute on function public.profiles(public.firm_memberships) to authenticated;

-- Row rules: members see their firm's records, and only their own activity and time.
alter table public.firms enable row level security;
alter table public.member_profiles enable row level security;
alter table public.firm_memberships enable row level security;
alter table public.membership_roles enable row level security;
alter table public.clients enable row level security;
alter table public.client_domains enable row level security;
alter table public.matters enable row level security;
alter table public.matter_keywords enable row level security;
alter table public.signals enable row level security;
alter table public.suggestions enable row level security;
alter table public.time_entries enable row level security;

create policy firms_read on public.firms for select to authenticated
  using (id in (select corvantis_private.active_firm_ids()));
create policy member_profiles_read on public.member_profiles for select to authenticated
  using (id = auth.uid() or id in (select corvantis_private.colleague_user_ids()));
create policy memberships_read on public.firm_memberships for select to authenticated
  using (firm_id in (select corvantis_private.active_firm_ids()));
create policy membership_roles_read on public.membership_roles for select to authenticated
  using (membership_id in (select corvantis_private.colleague_membership_ids()));
create policy clients_read on public.clients for select to authenticated
  using (firm_id in (select corvantis_private.active_firm_ids()));
create policy client_domains_read on public.client_domains for select to authenticated
  using (firm_id in (select corvantis_private.active_firm_ids()));
create policy matters_read on public.matters for select to authenticated
  using (firm_id in (select corvantis_private.active_firm_ids()));
create policy matter_keywords_read on public.matter_keywords for select to authenticated
  using (matter_id in (select id from public.matters));
create policy signals_read on public.signals for select to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids()));
create policy suggestions_read on public.suggestions for select to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids()));
create policy time_entries_read on public.time_entries for select to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids()));
create policy time_entries_delete_draft on public.time_entries for delete to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids()) and status = 'draft');

-- Hosted projects grant everything on new public tables to the API roles by default;
-- writes go through the procedures instead.
revoke all on table
  public.firms, public.member_profiles, public.firm_memberships, public.membership_roles,
  public.clients, public.client_domains, public.matters, public.matter_keywords, public.signals,
  public.suggestions, public.time_entries
from anon, authenticated;
grant select on table
  public.firms, public.member_profiles, public.firm_memberships, public.membership_roles,
  public.clients, public.client_domains, public.matters, public.matter_keywords, public.signals,
  public.suggestions, public.time_entries
to authenticated;
grant delete on public.time_entries to authenticated;
