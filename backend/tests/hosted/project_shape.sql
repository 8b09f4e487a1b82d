-- A database shaped like a firm's hosted project before our migrations arrive: the API
-- roles' default rights in public, objects of the project's own with rights of their own,
-- and the platform starter template's profile objects. Applied after local/ (which stands
-- for the hosted auth schema) and before migrations/, by the backend tests only.

grant usage on schema public to anon, authenticated, service_role;
alter default privileges for role postgres in schema public
  grant all on tables to anon, authenticated, service_role;
alter default privileges for role postgres in schema public
  grant all on functions to anon, authenticated, service_role;
alter default privileges for role postgres in schema public
  grant all on sequences to anon, authenticated, service_role;

-- The project's own table and function, each with rights chosen by the project.
create table public.legacy_invoices (
  id bigint generated always as identity primary key,
  total numeric not null default 0
);
revoke all on public.legacy_invoices from anon, authenticated;
grant select on public.legacy_invoices to anon;
grant select, insert on public.legacy_invoices to authenticated;

create function public.legacy_total() returns numeric
language sql stable as $$ select coalesce(sum(total), 0) from public.legacy_invoices $$;
revoke all on function public.legacy_total() from public, anon;
grant execute on function public.legacy_total() to authenticated;

create schema private;
grant usage on schema private to anon;
create function private.project_helper() returns integer language sql immutable as $$ select 1 $$;
grant execute on function private.project_helper() to anon;

-- The starter template's profiles.
create table public.profiles (
  id uuid not null references auth.users on delete cascade primary key,
  updated_at timestamptz,
  username text unique,
  full_name text,
  avatar_url text,
  website text,
  constraint username_length check (char_length(username) >= 3)
);
alter table public.profiles enable row level security;
create policy "Public profiles are viewable by everyone." on public.profiles
  for select using (true);
create policy "Users can insert their own profile." on public.profiles
  for insert with check ((select auth.uid()) = id);

create function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  insert into public.profiles (id, full_name, avatar_url)
  values (new.id, new.raw_user_meta_data ->> 'full_name', new.raw_user_meta_data ->> 'avatar_url');
  return new;
end;
$$;
create trigger on_auth_user_created
  after insert on auth.users
  for each row execute procedure public.handle_new_user();

-- What every object of the project may do before the migrations, to compare with after.
create schema project_fixture;
create view project_fixture.rights as
  select 'table ' || c.oid::regclass::text as object, coalesce(c.relacl::text, '') as acl
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
   where n.nspname in ('public', 'private') and c.relkind in ('r', 'v', 'S')
  union all
  select 'function ' || p.oid::regprocedure::text, coalesce(p.proacl::text, '')
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
   where n.nspname in ('public', 'private')
  union all
  select 'schema ' || n.nspname, coalesce(n.nspacl::text, '')
    from pg_namespace n where n.nspname in ('public', 'private')
  union all
  select 'default ' || d.defaclrole::regrole::text || ' ' || coalesce(d.defaclnamespace::regnamespace::text, '*')
         || ' ' || d.defaclobjtype::text, d.defaclacl::text
    from pg_default_acl d
  union all
  select 'trigger ' || t.tgname || ' ' || t.tgfoid::regprocedure::text, t.tgenabled::text
    from pg_trigger t where t.tgrelid = 'auth.users'::regclass and not t.tgisinternal;
create table project_fixture.rights_before as select * from project_fixture.rights;
