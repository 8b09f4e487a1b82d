-- Suggestions at a firm's real size, and repairs of earlier state.
--
-- Matching. The matchable form of every matter code, keyword and name, client name and
-- client domain is kept in corvantis_private.match_terms, written by triggers whenever
-- those records change (through the procedures, a dashboard or the service role). Each
-- term has a lookup key: the letters and digits of its first three words run together
-- (a code: all of its letters and digits). A title can only contain a term whose key is
-- some run of up to eight consecutive words of the title, so the title's runs are looked
-- up in an index and only the few terms found are checked with their patterns. The cost
-- of a title grows with the title, not with the firm. Keys are cut at 200 characters (an
-- index entry has a size limit; a name may hold a word of thousands).
--
-- Text is put in NFC and then folded (accents off, lower case), so a title typed in
-- decomposed form ("u" + U+0301) reads as the composed one.
--
-- A code made only of digits and separators ("03-2026", "10234") is not found where the
-- number goes on: a digit right before it or after it, joined by one of - . / , : _
-- ("15-03-2026", "10234-5", "1.10234"), continues another number.
--
-- generar_sugerencias takes at most 200 groups (day and title) per call, each call its
-- own transaction, and answers {"creadas", "procesadas", "restantes"} in signals, so the
-- app can repeat it until nothing remains.
--
-- Repairs: a member_profiles row for accounts that existed before the first migration;
-- the domain syntax and the keyword bounds as table checks.

-- ---------------------------------------------------------------- text

-- Plain ASCII (most titles and terms) needs neither of the first two steps.
create or replace function corvantis_private.fold_text(p_text text) returns text
language sql immutable as $$
  select case when octet_length(coalesce(p_text, '')) = length(coalesce(p_text, ''))
    then lower(coalesce(p_text, ''))
    else lower(translate(normalize(p_text, NFC),
      'ÁÀÂÄÃÅÉÈÊËÍÌÎÏÓÒÔÖÕÚÙÛÜÑÇáàâäãåéèêëíìîïóòôöõúùûüñç',
      'AAAAAAEEEEIIIIOOOOOUUUUNCaaaaaaeeeeiiiiooooouuuunc')) end
$$;

create or replace function corvantis_private.code_pattern(p_code text) returns text
language sql immutable as $$
  select case
    when length(string_agg(w[1], '')) < 4 then null
    when string_agg(w[1], '') ~ '^[0-9]+$' then
      '(?<![0-9][-./,:_])(?<![a-z0-9])' || string_agg(w[1], '[^a-z0-9]{0,3}' order by n)
        || '(?![a-z0-9])(?![-./,:_][0-9])'
    else
      '(^|[^a-z0-9])' || string_agg(w[1], '[^a-z0-9]{0,3}' order by n) || '($|[^a-z0-9])'
    end
  from regexp_matches(corvantis_private.fold_text(p_code), '[a-z]+|[0-9]+', 'g')
       with ordinality as t(w, n)
$$;

-- The words of a folded text (runs of letters and digits), one space between them.
create function corvantis_private.word_list(p_folded text) returns text
language sql immutable as $$
  select btrim(regexp_replace(p_folded, '[^a-z0-9]+', ' ', 'g'))
$$;

-- A phrase as a term: its lookup key (the letters and digits of its first three words),
-- its pattern over folded text (its words in order, any separators between them, whole
-- words at both ends; the words are [a-z0-9] runs, so nothing of the phrase can act as a
-- regular expression) and its length. No key and no pattern without letters or digits.
create function corvantis_private.phrase_term(p_phrase text, out lookup text, out pattern text,
                                              out strength integer)
language sql immutable as $$
  select case when w <> '' then left(array_to_string((string_to_array(w, ' '))[1:3], ''), 200) end,
         case when w <> '' then '(^|[^a-z0-9])' || replace(w, ' ', '[^a-z0-9]+') || '($|[^a-z0-9])' end,
         length(t)
  from (select t, corvantis_private.word_list(t) as w
          from (select corvantis_private.fold_text(p_phrase) as t) f) g
$$;

-- Every run of one to eight consecutive words of a folded text, run together: the keys
-- of the terms the text may contain.
create function corvantis_private.text_keys(p_folded text) returns text[]
language sql immutable as $$
  select coalesce(array_agg(distinct left(array_to_string(w.a[i:i + d], ''), 200)), '{}')
  from (select string_to_array(nullif(corvantis_private.word_list(p_folded), ''), ' ') as a) w,
       generate_series(1, coalesce(cardinality(w.a), 0)) i, generate_series(0, 7) d
  where i + d <= cardinality(w.a)
$$;

-- A client's e-mail domain: labels of letters, digits and inner hyphens (at most 63
-- each) joined by dots, at most 253 characters. client_domains checks the same rule.
create function corvantis_private.is_domain(p_domain text) returns boolean
language sql immutable as $$
  select coalesce(length(p_domain) <= 253 and p_domain
    ~ '^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+$', false)
$$;

-- ---------------------------------------------------------------- the term index

create table corvantis_private.match_terms (
  id bigint generated always as identity primary key,
  firm_id uuid not null references public.firms (id) on delete cascade,
  -- A matter's code or name, one of its keywords, a client's name, one of its domains.
  kind text not null check (kind in ('codigo', 'nombre', 'palabra_clave', 'cliente', 'dominio')),
  matter_id uuid references public.matters (id) on delete cascade,
  keyword_id uuid references public.matter_keywords (id) on delete cascade,
  client_id uuid references public.clients (id) on delete cascade,
  domain_id uuid references public.client_domains (id) on delete cascade,
  evidence text not null,
  lookup text not null,
  pattern text not null,
  strength integer not null,
  check ((matter_id is null) <> (client_id is null))
);
create index match_terms_lookup_idx on corvantis_private.match_terms (firm_id, lookup);
create index match_terms_matter_idx on corvantis_private.match_terms (matter_id);
create index match_terms_keyword_idx on corvantis_private.match_terms (keyword_id);
create index match_terms_client_idx on corvantis_private.match_terms (client_id);
create index match_terms_domain_idx on corvantis_private.match_terms (domain_id);
revoke all on table corvantis_private.match_terms from public, anon, authenticated;

-- Term rows for the given records; the callers delete the old rows first.
create function corvantis_private.add_matter_terms(p_ids uuid[]) returns void
language sql security definer set search_path = public, pg_temp as $$
  insert into corvantis_private.match_terms (firm_id, kind, matter_id, evidence, lookup, pattern, strength)
  select x.firm_id, 'codigo', x.id, x.code, left(corvantis_private.compact(x.code), 200),
         corvantis_private.code_pattern(x.code), 1000 + length(x.code)
    from unnest(p_ids) i(id) join public.matters x on x.id = i.id
   where corvantis_private.code_pattern(x.code) is not null
  union all
  select x.firm_id, 'nombre', x.id, x.name, p.lookup, p.pattern, p.strength
    from unnest(p_ids) i(id) join public.matters x on x.id = i.id
   cross join lateral corvantis_private.phrase_term(x.name) p
   where p.lookup is not null
$$;

create function corvantis_private.add_keyword_terms(p_ids uuid[]) returns void
language sql security definer set search_path = public, pg_temp as $$
  insert into corvantis_private.match_terms
    (firm_id, kind, matter_id, keyword_id, evidence, lookup, pattern, strength)
  select x.firm_id, 'palabra_clave', x.id, k.id, k.keyword, p.lookup, p.pattern, p.strength
    from unnest(p_ids) i(id) join public.matter_keywords k on k.id = i.id
    join public.matters x on x.id = k.matter_id
   cross join lateral corvantis_private.phrase_term(k.keyword) p
   where p.lookup is not null
$$;

create function corvantis_private.add_client_terms(p_ids uuid[]) returns void
language sql security definer set search_path = public, pg_temp as $$
  insert into corvantis_private.match_terms (firm_id, kind, client_id, evidence, lookup, pattern, strength)
  select c.firm_id, 'cliente', c.id, n, p.lookup, p.pattern, length(n)
    from unnest(p_ids) i(id) join public.clients c on c.id = i.id
   cross join lateral corvantis_private.client_names(c.legal_name, c.short_name) n
   cross join lateral corvantis_private.phrase_term(n) p
   where p.lookup is not null
$$;

-- A domain row of another shape (written before the table checked it) is never a term:
-- its text would not be a safe pattern.
create function corvantis_private.add_domain_terms(p_ids uuid[]) returns void
language sql security definer set search_path = public, pg_temp as $$
  insert into corvantis_private.match_terms
    (firm_id, kind, client_id, domain_id, evidence, lookup, pattern, strength)
  select d.firm_id, 'dominio', d.client_id, d.id, d.domain, (corvantis_private.phrase_term(d.domain)).lookup,
         corvantis_private.domain_pattern(d.domain), length(d.domain)
    from unnest(p_ids) i(id) join public.client_domains d on d.id = i.id
   where corvantis_private.is_domain(d.domain)
$$;

-- Triggers keep the terms in step with every write. Inserts are handled a statement at
-- a time (a firm's import adds thousands of rows in one statement); deleted records take
-- their terms with them (the foreign keys above); a status is read when matching.
create function corvantis_private.matters_added() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform corvantis_private.add_matter_terms(array(select id from new_rows));
  return null;
end
$$;

create function corvantis_private.matter_changed() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  delete from corvantis_private.match_terms where matter_id = new.id;
  perform corvantis_private.add_matter_terms(array[new.id]);
  perform corvantis_private.add_keyword_terms(
    array(select k.id from public.matter_keywords k where k.matter_id = new.id));
  return null;
end
$$;

create function corvantis_private.keywords_added() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform corvantis_private.add_keyword_terms(array(select id from new_rows));
  return null;
end
$$;

create function corvantis_private.keyword_changed() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  delete from corvantis_private.match_terms where keyword_id = old.id;
  perform corvantis_private.add_keyword_terms(array[new.id]);
  return null;
end
$$;

create function corvantis_private.clients_added() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform corvantis_private.add_client_terms(array(select id from new_rows));
  return null;
end
$$;

create function corvantis_private.client_changed() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  delete from corvantis_private.match_terms where client_id = old.id and kind = 'cliente';
  perform corvantis_private.add_client_terms(array[new.id]);
  if new.firm_id is distinct from old.firm_id then
    delete from corvantis_private.match_terms where client_id = old.id and kind = 'dominio';
    perform corvantis_private.add_domain_terms(
      array(select d.id from public.client_domains d where d.client_id = new.id));
  end if;
  return null;
end
$$;

create function corvantis_private.domains_added() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform corvantis_private.add_domain_terms(array(select id from new_rows));
  return null;
end
$$;

create function corvantis_private.domain_changed() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  delete from corvantis_private.match_terms where domain_id = old.id;
  perform corvantis_private.add_domain_terms(array[new.id]);
  return null;
end
$$;

create trigger corvantis_terms_matters_added after insert on public.matters
  referencing new table as new_rows for each statement execute function corvantis_private.matters_added();
create trigger corvantis_terms_matter_changed after update on public.matters for each row
  when (old.code is distinct from new.code or old.name is distinct from new.name
        or old.firm_id is distinct from new.firm_id or old.id is distinct from new.id)
  execute function corvantis_private.matter_changed();
create trigger corvantis_terms_keywords_added after insert on public.matter_keywords
  referencing new table as new_rows for each statement execute function corvantis_private.keywords_added();
create trigger corvantis_terms_keyword_changed after update on public.matter_keywords for each row
  when (old.* is distinct from new.*) execute function corvantis_private.keyword_changed();
create trigger corvantis_terms_clients_added after insert on public.clients
  referencing new table as new_rows for each statement execute function corvantis_private.clients_added();
create trigger corvantis_terms_client_changed after update on public.clients for each row
  when (old.legal_name is distinct from new.legal_name or old.short_name is distinct from new.short_name
        or old.firm_id is distinct from new.firm_id or old.id is distinct from new.id)
  execute function corvantis_private.client_changed();
create trigger corvantis_terms_domains_added after insert on public.client_domains
  referencing new table as new_rows for each statement execute function corvantis_private.domains_added();
create trigger corvantis_terms_domain_changed after update on public.client_domains for each row
  when (old.* is distinct from new.*) execute function corvantis_private.domain_changed();

-- Bounds on what a matter may carry. Rows written before these checks stay (NOT VALID);
-- every new or changed row is held to them.
alter table public.matter_keywords
  add constraint matter_keywords_keyword_length check (length(keyword) <= 100) not valid;
alter table public.client_domains
  add constraint client_domains_domain_syntax check (length(domain) <= 253 and domain
    ~ '^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+$') not valid;

create function corvantis_private.keywords_within_bound() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_matter uuid;
begin
  select k.matter_id into v_matter
  from public.matter_keywords k
  where k.matter_id in (select n.matter_id from new_rows n)
  group by k.matter_id having count(*) > 50 limit 1;
  if found then
    raise exception 'Un asunto admite como máximo 50 palabras clave.' using errcode = '23514';
  end if;
  return null;
end
$$;
create trigger corvantis_keywords_within_bound after insert on public.matter_keywords
  referencing new table as new_rows for each statement
  execute function corvantis_private.keywords_within_bound();
create trigger corvantis_keywords_within_bound_update after update on public.matter_keywords
  referencing new table as new_rows for each statement
  execute function corvantis_private.keywords_within_bound();

-- The terms of every record written before this migration.
do $$
begin
  perform corvantis_private.add_matter_terms(array(select id from public.matters));
  perform corvantis_private.add_keyword_terms(array(select id from public.matter_keywords));
  perform corvantis_private.add_client_terms(array(select id from public.clients));
  perform corvantis_private.add_domain_terms(array(select id from public.client_domains));
end
$$;
analyze corvantis_private.match_terms;

-- ---------------------------------------------------------------- matching

-- The title's evidence is looked up through the term index (plain statements here, so a
-- session plans them once). The rules that weigh it stay as they were.
drop function corvantis_private.matter_hits(uuid, text);
drop function corvantis_private.client_hits(uuid, text);

create or replace function corvantis_private.match_title(p_firm_id uuid, p_title text)
returns table (matter_id uuid, confidence numeric, match_reason jsonb)
language plpgsql stable security invoker set search_path = public, pg_temp as $$
declare
  v_title text := corvantis_private.fold_text(p_title);
  -- Names are looked for outside e-mail addresses, where "nogal" of noticias@nogal.co.uk
  -- names a host and not the client.
  v_words text := regexp_replace(v_title, '[^\s<>()"'',;]*@[^\s<>()"'',;]*', ' ', 'g');
  v_keys text[] := corvantis_private.text_keys(v_title);
  v_word_keys text[];
  v_matters jsonb;
  v_clients jsonb;
  v_best jsonb;
  v_client jsonb;
  v_codes integer;
  v_reason jsonb;
  v_only uuid[];
begin
  v_word_keys := case when v_words = v_title then v_keys else corvantis_private.text_keys(v_words) end;

  -- Evidence of each active matter of the firm in the title: the strongest one per matter.
  -- The candidates are found first (materialized), so that no plan can try the patterns
  -- of the whole firm.
  with t as materialized (
    select t.matter_id, t.kind, t.evidence, t.strength, t.pattern
      from corvantis_private.match_terms t
     where t.firm_id = p_firm_id and t.lookup = any (v_keys) and t.matter_id is not null)
  select coalesce(jsonb_agg(to_jsonb(h) order by h.strength desc, h.code), '[]') into v_matters
  from (select distinct on (x.id) x.id as matter_id, x.client_id, x.code, t.kind, t.evidence, t.strength
          from t join public.matters x on x.id = t.matter_id
         where x.firm_id = p_firm_id and x.status = 'active' and v_title ~ t.pattern
         order by x.id, t.strength desc, t.kind = 'nombre') h;

  -- Evidence of each active client of the firm: a domain before a name.
  with t as materialized (
    select t.client_id, t.kind, t.evidence, t.pattern
      from corvantis_private.match_terms t
     where t.firm_id = p_firm_id and t.lookup = any (v_keys || v_word_keys)
       and t.client_id is not null)
  select coalesce(jsonb_agg(to_jsonb(h) order by h.kind, h.evidence), '[]') into v_clients
  from (select distinct on (c.id) c.id as client_id, e.kind, e.evidence
          from (select t.client_id, t.kind, t.evidence, 1 as rank
                  from t where t.kind = 'dominio' and v_title ~ t.pattern
                union all
                select t.client_id, t.kind, t.evidence, 2
                  from t where t.kind = 'cliente' and v_words ~ t.pattern) e
          join public.clients c on c.id = e.client_id
         where c.firm_id = p_firm_id and c.status = 'active'
         order by c.id, e.rank, length(e.evidence) desc) h;

  if jsonb_array_length(v_matters) > 0 then
    select count(*) into v_codes from jsonb_array_elements(v_matters) m where m ->> 'kind' = 'codigo';
    -- A matter whose client's domain is in the title too is the one meant.
    select m, c into v_best, v_client
    from jsonb_array_elements(v_matters) m
    join jsonb_array_elements(v_clients) c
      on c ->> 'client_id' = m ->> 'client_id' and c ->> 'kind' = 'dominio'
    order by (m ->> 'strength')::int desc, m ->> 'code' limit 1;
    if v_best is null or (v_codes > 0 and v_best ->> 'kind' <> 'codigo') then
      v_best := v_matters -> 0;
      v_client := null;
    end if;
    v_reason := jsonb_build_object('via', case when v_client is null then 'keyword' else 'keyword_dominio' end,
                                   'motivo', v_best ->> 'kind');
    if v_best ->> 'kind' = 'codigo' then
      v_reason := v_reason || jsonb_build_object('codigo', v_best ->> 'evidence');
    else
      v_reason := v_reason || jsonb_build_object('keyword', v_best ->> 'evidence');
    end if;
    if v_client is not null then
      v_reason := v_reason || jsonb_build_object('domain', v_client ->> 'evidence');
    end if;
    v_reason := v_reason || jsonb_build_object('detalle', concat_ws(' ',
      corvantis_private.evidence_text(v_best ->> 'kind', v_best ->> 'evidence'),
      corvantis_private.evidence_text(v_client ->> 'kind', v_client ->> 'evidence')));
    return query select (v_best ->> 'matter_id')::uuid,
      case when v_best ->> 'kind' = 'codigo' and v_codes = 1 then 0.95
           when v_client is not null then 0.90
           when jsonb_array_length(v_matters) = 1 then 0.75
           else 0.50 end::numeric,
      v_reason;
    return;
  end if;

  if jsonb_array_length(v_clients) = 1 then
    v_client := v_clients -> 0;
    select array_agg(x.id) into v_only from public.matters x
    where x.client_id = (v_client ->> 'client_id')::uuid and x.status = 'active';
    v_reason := jsonb_build_object('via', v_client ->> 'kind', 'client_id', v_client ->> 'client_id',
      'detalle', corvantis_private.evidence_text(v_client ->> 'kind', v_client ->> 'evidence'));
    if v_client ->> 'kind' = 'dominio' then
      v_reason := v_reason || jsonb_build_object('domain', v_client ->> 'evidence');
    else
      v_reason := v_reason || jsonb_build_object('cliente', v_client ->> 'evidence');
    end if;
    if cardinality(v_only) = 1 then
      return query select v_only[1], 0.55::numeric, v_reason;
    else
      return query select null::uuid, 0.30::numeric, v_reason;
    end if;
    return;
  end if;

  return query select null::uuid, 0.10::numeric, jsonb_build_object('via', 'ninguno');
end
$$;

-- ---------------------------------------------------------------- procedures

drop function public.generar_sugerencias();

-- One batch of the caller's new activity: at most 200 groups (a day and a window title),
-- oldest first. Answers how many suggestions it created, how many signals it took and how
-- many are still waiting; the app calls again while some remain.
create function public.generar_sugerencias() returns jsonb
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := corvantis_private.require_user();
  v_group record;
  v_match record;
  v_pending public.suggestions;
  v_created integer := 0;
  v_taken integer := 0;
  v_count integer;
  v_remaining integer;
  v_minutes integer;
begin
  for v_group in
    select g.membership_id, m.firm_id, g.work_date, g.title,
           array_agg(g.id order by g.starts_at, g.id) as signal_ids,
           sum(extract(epoch from (g.ends_at - g.starts_at))) as seconds,
           min(g.starts_at) as started_at, max(g.ends_at) as ended_at
    from public.signals g
    join public.firm_memberships m on m.id = g.membership_id
    where m.user_id = v_uid and m.status = 'active' and g.suggested_at is null
    group by g.membership_id, m.firm_id, g.work_date, g.title
    -- Suggestions are listed oldest first: create them in the order of their activity.
    order by g.work_date, min(g.starts_at)
    limit 200
  loop
    -- Serialises concurrent runs: a signal is taken by exactly one of them.
    perform 1 from public.signals g where g.id = any (v_group.signal_ids) and g.suggested_at is null
      for update;
    update public.signals set suggested_at = now()
     where id = any (v_group.signal_ids) and suggested_at is null;
    get diagnostics v_count = row_count;
    continue when v_count = 0;
    v_taken := v_taken + v_count;

    select * into v_pending from public.suggestions s
    where s.membership_id = v_group.membership_id and s.work_date = v_group.work_date
      and s.window_title = v_group.title and s.status = 'pending'
    order by s.created_at limit 1
    for update;

    if found then
      -- Later activity in the same window that day extends the pending suggestion.
      v_minutes := least(1440, greatest(1, v_pending.suggested_minutes
                         + ceil(v_group.seconds / 60.0)::integer));
      update public.suggestions
         set suggested_minutes = v_minutes,
             started_at = least(started_at, v_group.started_at),
             ended_at = greatest(ended_at, v_group.ended_at)
       where id = v_pending.id;
    else
      select * into v_match from corvantis_private.match_title(v_group.firm_id, v_group.title);
      v_minutes := least(1440, greatest(1, ceil(v_group.seconds / 60.0)::integer));
      insert into public.suggestions
        (membership_id, signal_id, work_date, window_title, matter_id, suggested_minutes,
         started_at, ended_at, suggested_description, confidence, match_reason, created_at)
      values
        (v_group.membership_id, v_group.signal_ids[1], v_group.work_date, v_group.title,
         v_match.matter_id, v_minutes, v_group.started_at, v_group.ended_at,
         nullif(v_group.title, ''), v_match.confidence, v_match.match_reason, clock_timestamp());
      v_created := v_created + 1;
    end if;
  end loop;

  select count(*) into v_remaining
  from public.signals g join public.firm_memberships m on m.id = g.membership_id
  where m.user_id = v_uid and m.status = 'active' and g.suggested_at is null;
  return jsonb_build_object('creadas', v_created, 'procesadas', v_taken, 'restantes', v_remaining);
end
$$;

-- Clients: domains held to the table's rule. Matters: keywords without duplicates (in one
-- sort, not one comparison per pair), at most 50, each at most 100 characters.
create or replace function public.save_client(
  p_client_id uuid,
  p_legal_name text,
  p_short_name text,
  p_currency text,
  p_external_key text,
  p_domains text[]
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_id uuid;
  v_domain text;
  v_domains text[] := '{}';
  v_owner uuid;
  v_constraint text;
begin
  if p_legal_name is null or length(btrim(p_legal_name)) = 0 then
    raise exception 'Escribe la razón social del cliente.';
  end if;
  if p_currency is null or p_currency !~ '^[A-Z]{3}$' then
    raise exception 'La moneda debe ser un código de tres letras, por ejemplo COP.';
  end if;
  foreach v_domain in array coalesce(p_domains, '{}') loop
    v_domain := lower(btrim(v_domain));
    continue when v_domain = '' or v_domain = any (v_domains);
    if not corvantis_private.is_domain(v_domain) then
      raise exception 'El dominio «%» no es válido.', v_domain;
    end if;
    v_domains := v_domains || v_domain;
  end loop;

  if p_client_id is null then
    insert into public.clients (firm_id, legal_name, short_name, currency, external_key)
    values (v_m.firm_id, btrim(p_legal_name), btrim(coalesce(p_short_name, '')), p_currency,
            nullif(btrim(coalesce(p_external_key, '')), ''))
    returning id into v_id;
  else
    update public.clients
       set legal_name = btrim(p_legal_name), short_name = btrim(coalesce(p_short_name, '')),
           currency = p_currency, external_key = nullif(btrim(coalesce(p_external_key, '')), '')
     where id = p_client_id and firm_id = v_m.firm_id
     returning id into v_id;
    if v_id is null then
      raise exception 'El cliente no existe en tu firma.';
    end if;
    delete from public.client_domains where client_id = v_id;
  end if;

  foreach v_domain in array v_domains loop
    select d.client_id into v_owner from public.client_domains d
    where d.firm_id = v_m.firm_id and d.domain = v_domain;
    if found then
      raise exception 'El dominio «%» ya pertenece a otro cliente de la firma.', v_domain;
    end if;
    insert into public.client_domains (firm_id, client_id, domain) values (v_m.firm_id, v_id, v_domain);
  end loop;
  return v_id;
exception
  when unique_violation then
    -- Another save may take a domain between the check above and the insert.
    get stacked diagnostics v_constraint = constraint_name;
    if v_constraint = 'client_domains_firm_id_domain_key' then
      raise exception 'El dominio «%» ya pertenece a otro cliente de la firma.', v_domain;
    end if;
    raise exception 'Ya existe un cliente con esa clave externa en la firma.';
end
$$;

create or replace function public.save_matter(
  p_matter_id uuid,
  p_client_id uuid,
  p_code text,
  p_name text,
  p_description text,
  p_practice_area text,
  p_responsible uuid,
  p_keywords text[]
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_id uuid;
  v_kw text;
  v_keywords text[] := '{}';
begin
  if p_client_id is null or not exists (
       select 1 from public.clients c
       where c.id = p_client_id and c.firm_id = v_m.firm_id and c.status = 'active') then
    raise exception 'El cliente no existe o no está activo en tu firma.';
  end if;
  if p_code is null or length(btrim(p_code)) = 0 then
    raise exception 'Escribe el código del asunto.';
  end if;
  if p_name is null or length(btrim(p_name)) = 0 then
    raise exception 'Escribe el nombre del asunto.';
  end if;
  if p_responsible is not null and not exists (
       select 1 from public.firm_memberships f
       where f.id = p_responsible and f.firm_id = v_m.firm_id and f.status = 'active') then
    raise exception 'El socio responsable no es un miembro activo de la firma.';
  end if;
  if exists (select 1 from public.matters x
             where x.firm_id = v_m.firm_id and x.code = btrim(p_code)
               and x.id is distinct from p_matter_id) then
    raise exception 'Ya existe un asunto con el código «%» en la firma.', btrim(p_code);
  end if;
  -- Each keyword once, ignoring case, in the order given.
  select coalesce(array_agg(d.k order by d.o), '{}') into v_keywords
  from (select distinct on (lower(btrim(u.k))) btrim(u.k) as k, u.o
          from unnest(coalesce(p_keywords, '{}')) with ordinality as u(k, o)
         where btrim(coalesce(u.k, '')) <> ''
         order by lower(btrim(u.k)), u.o) d;
  if cardinality(v_keywords) > 50 then
    raise exception 'Un asunto admite como máximo 50 palabras clave.';
  end if;
  if exists (select 1 from unnest(v_keywords) k where length(k) > 100) then
    raise exception 'Cada palabra clave admite como máximo 100 caracteres.';
  end if;

  if p_matter_id is null then
    insert into public.matters
      (firm_id, client_id, code, name, description, practice_area, responsible_membership_id, status)
    values
      (v_m.firm_id, p_client_id, btrim(p_code), btrim(p_name), btrim(coalesce(p_description, '')),
       btrim(coalesce(p_practice_area, '')), p_responsible, 'active')
    returning id into v_id;
  else
    update public.matters
       set client_id = p_client_id, code = btrim(p_code), name = btrim(p_name),
           description = btrim(coalesce(p_description, '')),
           practice_area = btrim(coalesce(p_practice_area, '')),
           responsible_membership_id = p_responsible
     where id = p_matter_id and firm_id = v_m.firm_id
     returning id into v_id;
    if v_id is null then
      raise exception 'El asunto no existe en tu firma.';
    end if;
    delete from public.matter_keywords where matter_id = v_id;
  end if;
  insert into public.matter_keywords (matter_id, keyword) select v_id, k from unnest(v_keywords) k;
  return v_id;
end
$$;

-- ---------------------------------------------------------------- repairs

-- Accounts made before the first migration never passed through the sign-up trigger.
insert into public.member_profiles (id, display_name, email)
select u.id, nullif(btrim(coalesce(u.raw_user_meta_data ->> 'nombre', '')), ''), u.email
from auth.users u
on conflict (id) do nothing;

-- ---------------------------------------------------------------- rights

revoke all on function
  corvantis_private.word_list(text), corvantis_private.phrase_term(text),
  corvantis_private.text_keys(text),
  corvantis_private.is_domain(text),
  corvantis_private.add_matter_terms(uuid[]), corvantis_private.add_keyword_terms(uuid[]),
  corvantis_private.add_client_terms(uuid[]), corvantis_private.add_domain_terms(uuid[]),
  corvantis_private.matters_added(), corvantis_private.matter_changed(),
  corvantis_private.keywords_added(), corvantis_private.keyword_changed(),
  corvantis_private.clients_added(), corvantis_private.client_changed(),
  corvantis_private.domains_added(), corvantis_private.domain_changed(),
  corvantis_private.keywords_within_bound(),
  corvantis_private.fold_text(text), corvantis_private.code_pattern(text),
  corvantis_private.match_title(uuid, text)
from public, anon, authenticated;
revoke all on function
  public.generar_sugerencias(),
  public.save_client(uuid, text, text, text, text, text[]),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[])
from public, anon, authenticated;
grant execute on function
  public.generar_sugerencias(),
  public.save_client(uuid, text, text, text, text, text[]),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[])
to authenticated;
