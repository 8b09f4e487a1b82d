-- A day in a few suggestions: one per matter, with a narrative drafted from its windows.
--
-- Grouping. Each signal's title is matched as before (the member's rules, then the firm's
-- records). Signals of one member and work date whose titles name the same matter form one
-- pending suggestion; unmatched ones form one per application, or one per window title
-- when the signal carries no application (signals uploaded before the application was
-- sent). The group is the suggestion's group_key; suggestions made before this migration
-- have none and are never grown. A pending suggestion grows with later signals of its
-- group; once confirmed or dismissed, later signals make a new one.
--
-- Minutes. A suggestion's minutes are the time of the union of its signals' intervals
-- (overlapping or repeated sessions count once), rounded up, 1 to 1440. Its items
-- (suggestion_items, readable by the owner only) say what it is made of: one row per
-- distinct title, with that title's own union. The suggestion's signal, confidence and
-- reason are those of the item with the most time.
--
-- Narrative. suggested_description is drafted from the items, most time first, each title
-- reduced to what it names and introduced by a phrase of its kind (draft_narrative).

-- ---------------------------------------------------------------- signals and groups

alter table public.signals add column app_name text check (char_length(app_name) <= 200);
-- The suggestion that took the signal. No foreign key: a second path between signals and
-- suggestions would make the inbox's embedding of its signal (signals ( title )) ambiguous.
alter table public.signals add column suggestion_id uuid;
create index signals_suggestion_idx on public.signals (suggestion_id) where suggestion_id is not null;

alter table public.suggestions add column group_key text;
-- One pending suggestion per group and day; concurrent runs meet on this index.
create unique index suggestions_pending_group_idx
  on public.suggestions (membership_id, work_date, group_key)
  where status = 'pending' and group_key is not null;

create table public.suggestion_items (
  suggestion_id uuid not null references public.suggestions (id) on delete cascade,
  title text not null,
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  app_name text,
  minutes integer not null check (minutes between 0 and 1440),
  started_at timestamptz not null,
  ended_at timestamptz not null,
  -- The union in seconds: ranks items before rounding.
  seconds numeric not null default 0,
  -- The title's own match, and one of its signals: the suggestion takes them from its
  -- item with the most time.
  signal_id uuid,
  confidence numeric(3, 2) not null check (confidence between 0 and 1),
  match_reason jsonb not null default '{"via":"ninguno"}',
  primary key (suggestion_id, title)
);
create index suggestion_items_membership_idx on public.suggestion_items (membership_id);

alter table public.suggestion_items enable row level security;
create policy suggestion_items_read on public.suggestion_items for select to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids()));
revoke all on table public.suggestion_items from public, anon, authenticated;
grant select on table public.suggestion_items to authenticated;

-- ---------------------------------------------------------------- ingest

drop function public.ingest_document_signal_for_membership(uuid, text, text, timestamptz, timestamptz, date);

create function public.ingest_document_signal_for_membership(
  p_membership_id uuid,
  p_external_id text,
  p_title text,
  p_starts_at timestamptz,
  p_ends_at timestamptz,
  p_work_date date,
  p_app_name text default null
) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_app text := nullif(btrim(coalesce(p_app_name, '')), '');
begin
  perform corvantis_private.require_user();
  if p_membership_id is null or not corvantis_private.is_own_active_membership(p_membership_id) then
    raise exception 'La membresía indicada no es tuya o no está activa.' using errcode = '42501';
  end if;
  if p_external_id is null or length(p_external_id) = 0 or length(p_external_id) > 200 then
    raise exception 'La actividad no tiene un identificador válido.';
  end if;
  if p_starts_at is null or p_ends_at is null or p_work_date is null then
    raise exception 'La actividad debe tener inicio, fin y fecha de trabajo.';
  end if;
  if p_ends_at < p_starts_at then
    raise exception 'La actividad termina antes de empezar.';
  end if;
  if p_ends_at - p_starts_at > interval '24 hours' then
    raise exception 'La actividad no puede durar más de 24 horas.';
  end if;
  if char_length(v_app) > 200 then
    raise exception 'El nombre de la aplicación admite como máximo 200 caracteres.';
  end if;
  -- A repeated upload of the same session is accepted and changes nothing.
  insert into public.signals (membership_id, external_id, title, starts_at, ends_at, work_date, app_name)
  values (p_membership_id, p_external_id, left(coalesce(p_title, ''), 500), p_starts_at, p_ends_at,
          p_work_date, v_app)
  on conflict (membership_id, external_id) do nothing;
end
$$;

-- ---------------------------------------------------------------- narrative

-- Applications as they end a window title or name themselves: what a title's suffix may
-- be, and what kind of work each one is.
create function corvantis_private.app_kind(p_app text) returns text
language sql immutable as $$
  select case
    when a ~ '(^|[^a-z0-9])(teams|zoom|webex|skype|meet|whereby|jitsi)($|[^a-z0-9])' then 'reunion'
    when a ~ '(^|[^a-z0-9])(outlook|thunderbird|gmail|correo|mail|evolution|mailspring|hey)($|[^a-z0-9])' then 'correo'
    when a ~ '(^|[^a-z0-9])(acrobat|acrord32|evince|okular|foxit|sumatrapdf|pdf|xreader|atril)($|[^a-z0-9])' then 'pdf'
    when a ~ '(^|[^a-z0-9])(excel|calc|sheets|numbers|gnumeric)($|[^a-z0-9])' then 'hoja'
    when a ~ '(^|[^a-z0-9])(word|winword|writer|docs|pages|wordpad)($|[^a-z0-9])' then 'documento'
    when a ~ '(^|[^a-z0-9])(firefox|chrome|chromium|edge|msedge|brave|opera|safari|vivaldi|navegador|browser)($|[^a-z0-9])' then 'navegador'
  end
  from (select lower(coalesce(p_app, '')) as a) t
$$;

-- Whether a piece of a title is an application's name as windows show it: the item's own
-- application, or one of the usual ones ("Word", "Microsoft Outlook", "Mozilla Firefox",
-- "Adobe Acrobat Reader DC", …); a browser profile counts after a browser's name.
create function corvantis_private.is_app_label(p_text text, p_app text, p_profile boolean)
returns boolean
language sql immutable as $$
  select lower(btrim(p_text)) = lower(btrim(coalesce(p_app, '')))
      or corvantis_private.fold_text(btrim(p_text)) ~ ('^(' ||
           '(microsoft[\s\u200b]+)?(word|excel|powerpoint|outlook|teams|edge|onenote)(\s*\(.*\))?'
           '|(mozilla\s+)?(firefox|thunderbird)(\s+\(.*\))?'
           '|(google\s+)?(chrome|docs|sheets|meet)|chromium|brave|opera|safari|vivaldi'
           '|(adobe\s+)?acrobat( reader| pro)?( dc)?|foxit( pdf)? reader|evince|okular'
           '|visor de documentos|document viewer|sumatrapdf'
           '|zoom( meeting| workplace)?|reunion de zoom|webex|skype|gmail|correo|mail'
           '|libreoffice( writer| calc| impress)?|bloc de notas|notepad'
           '|mensaje \(.*\)|message \(.*\)'
           || case when p_profile then '|personal|trabajo|work' else '' end || ')$')
$$;

-- A title reduced to what it names, with the kind of work it shows. Off go the
-- application's suffix (" - Word", " — Mozilla Firefox", the item's own application, a
-- browser profile), a note in brackets ("[Modo de compatibilidad]"), an e-mail address at
-- the end, the file extension and the mail prefixes (RE:, RV:, FW:, FWD:, RES:, ENC:). A
-- title that is only an application's name names nothing.
create function corvantis_private.reduce_title(p_title text, p_app text,
                                               out reduced text, out kind text)
language plpgsql immutable as $$
declare
  v_text text := btrim(coalesce(p_title, ''));
  v_app text := lower(btrim(coalesce(p_app, '')));
  v_apps text := v_app;
  v_tail text;
  v_ext text;
  v_mail boolean := false;
  i integer;
begin
  for i in 1 .. 3 loop
    v_tail := substring(v_text from '(?:^|\s)[-–—|]\s+([^-–—|]{1,60})$');
    exit when v_tail is null or not corvantis_private.is_app_label(v_tail, v_app, i > 1);
    v_apps := v_apps || ' ' || lower(v_tail);
    v_text := btrim(regexp_replace(v_text, '(^|\s)[-–—|]\s+[^-–—|]{1,60}$', ''));
  end loop;
  if corvantis_private.is_app_label(v_text, v_app, false) then
    v_apps := v_apps || ' ' || lower(v_text);
    v_text := '';
  end if;
  v_text := btrim(regexp_replace(v_text, '\s*\[[^]]*\]$', ''));
  v_text := btrim(regexp_replace(v_text, '\s*\((solo lectura|read-only|vista protegida|protected view)\)$', '', 'i'));
  v_text := btrim(regexp_replace(v_text, '[\s,;:|–—-]*[<(]?[^\s<>()@]+@[^\s<>()@]+\.[^\s<>()@]+[>)]?$', ''));

  v_ext := lower(substring(v_text from '\.([A-Za-z0-9]{2,5})$'));
  if v_ext in ('doc', 'docx', 'docm', 'dot', 'dotx', 'dotm', 'odt', 'rtf', 'pages', 'wpd',
               'pdf', 'xls', 'xlsx', 'xlsm', 'xlsb', 'csv', 'ods', 'numbers',
               'ppt', 'pptx', 'pptm', 'odp', 'key', 'txt', 'md', 'msg', 'eml',
               'png', 'jpg', 'jpeg', 'gif', 'tif', 'tiff', 'dwg', 'zip', 'rar', '7z', 'html', 'htm', 'xml') then
    v_text := btrim(left(v_text, -(length(v_ext) + 1)));
  else
    v_ext := null;
  end if;

  if v_text ~* '^((re|rv|fw|fwd|res|enc)\s*:\s*)+' then
    v_mail := true;
    v_text := btrim(regexp_replace(v_text, '^((re|rv|fw|fwd|res|enc)\s*:\s*)+', '', 'i'));
  end if;
  v_text := btrim(regexp_replace(v_text, '[\s,;:|–—-]*[<(]?[^\s<>()@]+@[^\s<>()@]+\.[^\s<>()@]+[>)]?$', ''));
  v_text := btrim(regexp_replace(v_text, '^[\s*|:–—-]+|[\s|:,;–—-]+$', '', 'g'));

  reduced := v_text;
  kind := case
    when v_mail then 'correo'
    when v_ext in ('doc', 'docx', 'docm', 'dot', 'dotx', 'dotm', 'odt', 'rtf', 'pages', 'wpd') then 'documento'
    when v_ext = 'pdf' then 'pdf'
    when v_ext in ('xls', 'xlsx', 'xlsm', 'xlsb', 'csv', 'ods', 'numbers') then 'hoja'
    else coalesce(corvantis_private.app_kind(v_apps), 'otro') end;
end
$$;

-- The narrative of reduced titles (in order, distinct, none empty) of which only the
-- first p_count are written; the rest are counted in "y {n} más".
create function corvantis_private.render_narrative(p_titles text[], p_kinds text[], p_count integer)
returns text
language sql immutable as $$
  with it as (
    select u.t, u.k, u.i from unnest(p_titles[1:p_count], p_kinds[1:p_count]) with ordinality u(t, k, i)),
  ph as (
    select it.k, min(it.i) as first, array_agg('«' || it.t || '»' order by it.i) as list
    from it group by it.k),
  last as (select max(first) as first from ph),
  lines as (
    select ph.first,
           case ph.k
             when 'documento' then 'Redacción y revisión de '
             when 'pdf' then 'Lectura de '
             when 'hoja' then 'Análisis de '
             when 'correo' then 'Correspondencia sobre '
             when 'reunion' then 'Reunión: '
             when 'navegador' then 'Consulta de '
             else '' end
           || case
                when ph.first = last.first and cardinality(p_titles) > p_count then
                  array_to_string(ph.list, ', ') || ' y ' || (cardinality(p_titles) - p_count) || ' más'
                when cardinality(ph.list) = 1 then ph.list[1]
                else array_to_string(ph.list[1:cardinality(ph.list) - 1], ', ') || ' y '
                     || ph.list[cardinality(ph.list)] end as line
    from ph cross join last)
  select string_agg(line, '; ' order by first) || '.' from lines
$$;

-- The description of a suggestion from its items (titles and applications, most time
-- first): at most 300 characters, cut at an item boundary. Null when no title says
-- anything.
create function corvantis_private.draft_narrative(p_titles text[], p_apps text[]) returns text
language plpgsql immutable as $$
declare
  v_titles text[];
  v_kinds text[];
  v_text text;
  v_fit text;
  v_head text;
  n integer;
  k integer;
begin
  select array_agg(d.reduced order by d.i), array_agg(d.kind order by d.i) into v_titles, v_kinds
  from (select distinct on (lower(r.reduced)) r.reduced, r.kind, u.i
          from unnest(p_titles, p_apps) with ordinality u(t, a, i)
          cross join lateral corvantis_private.reduce_title(u.t, u.a) r
         where r.reduced <> ''
         order by lower(r.reduced), u.i) d;
  n := coalesce(cardinality(v_titles), 0);
  if n = 0 then
    return null;
  end if;
  for k in 1 .. n loop
    v_text := corvantis_private.render_narrative(v_titles, v_kinds, k);
    exit when char_length(v_text) > 300;
    v_fit := v_text;
  end loop;
  if v_fit is null then
    -- Even the first title alone is too long: it is shortened to fit.
    v_head := corvantis_private.render_narrative(array[''] || v_titles[2:n], v_kinds, 1);
    v_titles[1] := left(v_titles[1], 300 - char_length(v_head) - 1) || '…';
    v_fit := corvantis_private.render_narrative(v_titles, v_kinds, 1);
  end if;
  -- A text that starts with a title starts with its first letter in capitals.
  if left(v_fit, 1) = '«' then
    return '«' || upper(substr(v_fit, 2, 1)) || substr(v_fit, 3);
  end if;
  return v_fit;
end
$$;

-- ---------------------------------------------------------------- preparing

-- Recomputes what the given suggestions are made of from their signals: each item's union
-- and span, then each suggestion's union, span, leading item and narrative.
create function corvantis_private.refresh_suggestions(p_ids uuid[]) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  -- Islands of overlapping intervals, per title: an interval that starts after every
  -- earlier one has ended opens a new island; the union is the sum of the islands.
  with s as (
    select g.suggestion_id, g.title, g.starts_at, g.ends_at,
           max(g.ends_at) over (partition by g.suggestion_id, g.title order by g.starts_at, g.ends_at
                                rows between unbounded preceding and 1 preceding) as prev_end
    from public.signals g where g.suggestion_id = any (p_ids)),
  i as (
    select s.*, count(*) filter (where s.prev_end is null or s.starts_at > s.prev_end)
             over (partition by s.suggestion_id, s.title order by s.starts_at, s.ends_at rows unbounded preceding) as island
    from s),
  u as (
    select i.suggestion_id, i.title, min(i.starts_at) as s, max(i.ends_at) as e
    from i group by i.suggestion_id, i.title, i.island),
  t as (
    select u.suggestion_id, u.title, sum(extract(epoch from u.e - u.s)) as secs, min(u.s) as s, max(u.e) as e
    from u group by u.suggestion_id, u.title)
  update public.suggestion_items it
     set seconds = t.secs, minutes = least(1440, greatest(1, ceil(t.secs / 60.0)::integer)),
         started_at = t.s, ended_at = t.e
    from t
   where it.suggestion_id = t.suggestion_id and it.title = t.title;

  with s as (
    select g.suggestion_id, g.starts_at, g.ends_at,
           max(g.ends_at) over (partition by g.suggestion_id order by g.starts_at, g.ends_at
                                rows between unbounded preceding and 1 preceding) as prev_end
    from public.signals g where g.suggestion_id = any (p_ids)),
  i as (
    select s.*, count(*) filter (where s.prev_end is null or s.starts_at > s.prev_end)
             over (partition by s.suggestion_id order by s.starts_at, s.ends_at rows unbounded preceding) as island
    from s),
  u as (
    select i.suggestion_id, min(i.starts_at) as s, max(i.ends_at) as e
    from i group by i.suggestion_id, i.island),
  t as (
    select u.suggestion_id, sum(extract(epoch from u.e - u.s)) as secs, min(u.s) as s, max(u.e) as e
    from u group by u.suggestion_id)
  update public.suggestions x
     set suggested_minutes = least(1440, greatest(1, ceil(t.secs / 60.0)::integer)),
         started_at = t.s, ended_at = t.e,
         signal_id = coalesce(top.signal_id, x.signal_id), window_title = top.title,
         confidence = top.confidence, match_reason = top.match_reason,
         suggested_description = corvantis_private.draft_narrative(n.titles, n.apps)
    from t
    cross join lateral (
      select it.title, it.signal_id, it.confidence, it.match_reason
      from public.suggestion_items it where it.suggestion_id = t.suggestion_id
      order by it.seconds desc, it.started_at, it.title limit 1) top
    cross join lateral (
      select array_agg(it.title order by it.seconds desc, it.started_at, it.title) as titles,
             array_agg(it.app_name order by it.seconds desc, it.started_at, it.title) as apps
      from public.suggestion_items it where it.suggestion_id = t.suggestion_id) n
   where x.id = t.suggestion_id;
end
$$;

-- One batch of the caller's new activity: at most 200 groups of signals of one day,
-- window title and application (each title matched once), oldest first. Answers how many
-- suggestions it created, how many signals it took and how many are still waiting; the
-- app calls again while some remain.
create or replace function public.generar_sugerencias() returns jsonb
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := corvantis_private.require_user();
  v_unit record;
  v_match record;
  v_ids uuid[];
  v_key text;
  v_id uuid;
  v_touched uuid[] := '{}';
  v_created integer := 0;
  v_taken integer := 0;
  v_remaining integer;
begin
  for v_unit in
    select g.membership_id, m.firm_id, g.work_date, g.title, g.app_name,
           array_agg(g.id order by g.starts_at, g.id) as signal_ids
    from public.signals g
    join public.firm_memberships m on m.id = g.membership_id
    where m.user_id = v_uid and m.status = 'active' and g.suggested_at is null
    group by g.membership_id, m.firm_id, g.work_date, g.title, g.app_name
    -- Suggestions are listed oldest first: create them in the order of their activity.
    order by g.work_date, min(g.starts_at)
    limit 200
  loop
    -- Serialises concurrent runs: a signal is taken by exactly one of them.
    select array_agg(g.id order by g.starts_at, g.id) into v_ids
    from (select g.id, g.starts_at from public.signals g
           where g.id = any (v_unit.signal_ids) and g.suggested_at is null
           order by g.id for update) g;
    continue when v_ids is null;

    select * into v_match from corvantis_private.match_title(v_unit.firm_id, v_unit.title);
    v_key := case when v_match.matter_id is not null then 'asunto:' || v_match.matter_id
                  when v_unit.app_name is not null then 'aplicacion:' || v_unit.app_name
                  else 'titulo:' || v_unit.title end;
    v_id := null;
    insert into public.suggestions
      (membership_id, signal_id, work_date, window_title, matter_id, suggested_minutes,
       confidence, match_reason, group_key, created_at)
    values
      (v_unit.membership_id, v_ids[1], v_unit.work_date, v_unit.title, v_match.matter_id, 1,
       v_match.confidence, v_match.match_reason, v_key, clock_timestamp())
    on conflict (membership_id, work_date, group_key) where status = 'pending' and group_key is not null
    do nothing
    returning id into v_id;
    if v_id is null then
      -- Later activity of the group that day grows its pending suggestion.
      select s.id into v_id from public.suggestions s
      where s.membership_id = v_unit.membership_id and s.work_date = v_unit.work_date
        and s.group_key = v_key and s.status = 'pending'
      for update;
    else
      v_created := v_created + 1;
    end if;

    update public.signals set suggested_at = now(), suggestion_id = v_id where id = any (v_ids);
    v_taken := v_taken + cardinality(v_ids);
    insert into public.suggestion_items
      (suggestion_id, title, membership_id, app_name, minutes, started_at, ended_at, signal_id,
       confidence, match_reason)
    select v_id, v_unit.title, v_unit.membership_id, v_unit.app_name, 0, min(g.starts_at), max(g.ends_at),
           v_ids[1], v_match.confidence, v_match.match_reason
    from public.signals g where g.id = any (v_ids)
    on conflict (suggestion_id, title)
    do update set app_name = coalesce(suggestion_items.app_name, excluded.app_name);
    if not v_id = any (v_touched) then
      v_touched := v_touched || v_id;
    end if;
  end loop;

  perform corvantis_private.refresh_suggestions(v_touched);

  select count(*) into v_remaining
  from public.signals g join public.firm_memberships m on m.id = g.membership_id
  where m.user_id = v_uid and m.status = 'active' and g.suggested_at is null;
  return jsonb_build_object('creadas', v_created, 'procesadas', v_taken, 'restantes', v_remaining);
end
$$;

-- ---------------------------------------------------------------- confirming a day at once

-- The caller's pending suggestions of one day become one draft time entry, from the first
-- start to the last end of theirs; every one of them is confirmed. Nothing changes when
-- any of them cannot be.
create function public.confirm_suggestions_as_one(
  p_suggestion_ids uuid[],
  p_matter_id uuid,
  p_minutes integer,
  p_description text,
  p_is_billable boolean
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_ids uuid[];
  v_rows public.suggestions[];
  v_first public.suggestions;
  v_m public.firm_memberships;
  v_entry uuid;
begin
  perform corvantis_private.require_user();
  if coalesce(cardinality(p_suggestion_ids), 0) = 0 then
    raise exception 'Elige al menos una sugerencia.';
  end if;
  if array_position(p_suggestion_ids, null) is not null then
    raise exception 'Alguna sugerencia no existe, no es tuya o ya no está pendiente.';
  end if;
  select array_agg(distinct u) into v_ids from unnest(p_suggestion_ids) u;
  -- Locked in one order, so that two overlapping calls cannot wait on each other.
  perform 1 from public.suggestions s where s.id = any (v_ids) order by s.id for update;
  select array_agg(s order by s.id) into v_rows from public.suggestions s where s.id = any (v_ids);
  if coalesce(cardinality(v_rows), 0) <> cardinality(v_ids)
     or exists (select 1 from unnest(v_rows) r
                where r.status <> 'pending' or r.membership_id <> v_rows[1].membership_id
                   or not corvantis_private.is_own_active_membership(r.membership_id)) then
    raise exception 'Alguna sugerencia no existe, no es tuya o ya no está pendiente.';
  end if;
  if exists (select 1 from unnest(v_rows) r where r.work_date <> v_rows[1].work_date) then
    raise exception 'Las sugerencias deben ser del mismo día.';
  end if;
  v_first := v_rows[1];
  select * into v_m from public.firm_memberships m where m.id = v_first.membership_id;
  perform corvantis_private.require_active_matter(v_m.firm_id, p_matter_id);
  perform corvantis_private.require_minutes(p_minutes);

  insert into public.time_entries
    (membership_id, matter_id, work_date, duration_minutes, description, is_billable, status,
     started_at, ended_at)
  select v_first.membership_id, p_matter_id, v_first.work_date, p_minutes, p_description,
         coalesce(p_is_billable, true), 'draft',
         min(coalesce(r.started_at, g.starts_at)), max(coalesce(r.ended_at, g.ends_at))
  from unnest(v_rows) r left join public.signals g on g.id = r.signal_id
  returning id into v_entry;
  update public.suggestions set status = 'confirmed', matter_id = p_matter_id, resolved_at = now()
  where id = any (v_ids);
  return v_entry;
end
$$;

-- ---------------------------------------------------------------- rights

revoke all on function
  public.ingest_document_signal_for_membership(uuid, text, text, timestamptz, timestamptz, date, text),
  public.generar_sugerencias(),
  public.confirm_suggestions_as_one(uuid[], uuid, integer, text, boolean)
from public, anon, authenticated;
revoke all on function
  corvantis_private.app_kind(text), corvantis_private.is_app_label(text, text, boolean),
  corvantis_private.reduce_title(text, text),
  corvantis_private.render_narrative(text[], text[], integer),
  corvantis_private.draft_narrative(text[], text[]),
  corvantis_private.refresh_suggestions(uuid[])
from public, anon, authenticated;
grant execute on function
  public.ingest_document_signal_for_membership(uuid, text, text, timestamptz, timestamptz, date, text),
  public.generar_sugerencias(),
  public.confirm_suggestions_as_one(uuid[], uuid, integer, text, boolean)
to authenticated;
