-- The suggestion engine: turns the caller's activity signals into pending suggestions.
--
-- Signals not yet taken are grouped per work date and window title; each group becomes
-- one suggestion (or adds to a pending one of the same day and title) whose minutes are
-- the group's seconds, rounded up. The matter is deduced from the title.
--
-- What the title can say about a matter (strongest first): its code, typed with or without
-- separators ("INS-2026-003", "ins 2026 003", "INS2026003"); one of its keywords; its name.
-- About a client: one of its e-mail domains (x@nogal.co, x@mail.nogal.co; never
-- elnogal.co or nogal.co.uk); its name. Words match whole, ignoring case and accents.
--
--   via              found                                                      confidence
--   keyword          the matter's code (the only code found)                        0.95
--   keyword_dominio  the matter (keyword or name) and its client's domain           0.90
--   keyword          one matter (keyword or name)                                   0.75
--   keyword          several matters, the strongest evidence wins                   0.50
--   dominio/cliente  one client by domain or name; its matter when it has only one  0.55
--   dominio/cliente  one client by domain or name, several or no active matters     0.30
--   ninguno          nothing found                                                  0.10
-- match_reason.detalle says in Spanish what was found.

create function corvantis_private.fold_text(p_text text) returns text
language sql immutable as $$
  select lower(translate(coalesce(p_text, ''),
    'ÁÀÂÄÃÅÉÈÊËÍÌÎÏÓÒÔÖÕÚÙÛÜÑÇáàâäãåéèêëíìîïóòôöõúùûüñç',
    'AAAAAAEEEEIIIIOOOOOUUUUNCaaaaaaeeeeiiiiooooouuuunc'))
$$;

-- Folded text without anything but letters and digits. A phrase, code or name can only be
-- in a title whose compact form contains its compact form: a cheap test that spares the
-- regular expressions below for the few that may match.
create function corvantis_private.compact(p_text text) returns text
language sql immutable as $$
  select regexp_replace(corvantis_private.fold_text(p_text), '[^a-z0-9]+', '', 'g')
$$;

-- A phrase as a pattern over folded text: its words in order, any separators between
-- them, whole words at both ends. Null when the phrase has no letters or digits. The
-- words are [a-z0-9] runs, so nothing of the phrase can act as a regular expression.
create function corvantis_private.phrase_pattern(p_phrase text) returns text
language sql immutable as $$
  select '(^|[^a-z0-9])' || string_agg(w[1], '[^a-z0-9]+' order by n) || '($|[^a-z0-9])'
  from regexp_matches(corvantis_private.fold_text(p_phrase), '[a-z0-9]+', 'g')
       with ordinality as t(w, n)
$$;

-- A matter code as lawyers type it: its letter and digit groups with or without up to
-- three separators between them. Codes of fewer than four letters and digits are too
-- short to find safely.
create function corvantis_private.code_pattern(p_code text) returns text
language sql immutable as $$
  select case when length(string_agg(w[1], '')) >= 4 then
    '(^|[^a-z0-9])' || string_agg(w[1], '[^a-z0-9]{0,3}' order by n) || '($|[^a-z0-9])' end
  from regexp_matches(corvantis_private.fold_text(p_code), '[a-z]+|[0-9]+', 'g')
       with ordinality as t(w, n)
$$;

-- A domain (checked by save_client: labels of [a-z0-9-] joined by dots) on label
-- boundaries: the address's domain or one of its subdomains, followed by nothing that
-- continues the domain.
create function corvantis_private.domain_pattern(p_domain text) returns text
language sql immutable as $$
  select '(^|[^a-z0-9-])' || replace(p_domain, '.', '\.') || '($|[^a-z0-9.-]|\.($|[^a-z0-9-]))'
$$;

-- The names a title may call a client by: the legal name without its company form, and
-- the short name when it is distinctive enough.
create function corvantis_private.client_names(p_legal_name text, p_short_name text)
returns setof text
language sql immutable as $$
  select distinct n from (values
    (btrim(regexp_replace(p_legal_name,
       '[\s,]+(s\.?\s?a\.?\s?s\.?|s\.?\s?a\.?(\s+de\s+c\.?\s?v\.?)?|ltda\.?|s\.?\s?de\s+r\.?\s?l\.?(\s+de\s+c\.?\s?v\.?)?|s\.?\s?l\.?|s\.?\s?c\.?|inc\.?|llc|ltd\.?|y\s+c[ií]a\.?)\s*$',
       '', 'i'))),
    (btrim(coalesce(p_short_name, '')))) v(n)
  where length(corvantis_private.fold_text(n)) >= 4
$$;

-- Evidence of each active matter of the firm in the title: the strongest one per matter.
create function corvantis_private.matter_hits(p_firm_id uuid, p_title text)
returns table (matter_id uuid, client_id uuid, code text, kind text, evidence text, strength integer)
language sql stable security invoker set search_path = public, pg_temp as $$
  with t as (select corvantis_private.fold_text(p_title) as title,
                    corvantis_private.compact(p_title) as compact)
  select distinct on (x.id) x.id, x.client_id, x.code, h.kind, h.evidence, h.strength
  from public.matters x cross join t
  cross join lateral (
    select 'codigo' as kind, x.code as evidence, 1000 + length(x.code) as strength
     where case when strpos(t.compact, corvantis_private.compact(x.code)) > 0
                then t.title ~ corvantis_private.code_pattern(x.code) else false end
    union all
    select 'palabra_clave', k.keyword, length(corvantis_private.fold_text(k.keyword))
      from public.matter_keywords k
     where k.matter_id = x.id
       and case when strpos(t.compact, corvantis_private.compact(k.keyword)) > 0
                then t.title ~ corvantis_private.phrase_pattern(k.keyword) else false end
    union all
    select 'nombre', x.name, length(corvantis_private.fold_text(x.name))
     where case when strpos(t.compact, corvantis_private.compact(x.name)) > 0
                then t.title ~ corvantis_private.phrase_pattern(x.name) else false end
  ) h
  where x.firm_id = p_firm_id and x.status = 'active'
  order by x.id, h.strength desc
$$;

-- Evidence of each active client of the firm in the title: a domain before a name. Names
-- are looked for outside e-mail addresses, where "nogal" of noticias@nogal.co.uk names a
-- host and not the client.
create function corvantis_private.client_hits(p_firm_id uuid, p_title text)
returns table (client_id uuid, kind text, evidence text)
language sql stable security invoker set search_path = public, pg_temp as $$
  with t as (select corvantis_private.fold_text(p_title) as title,
                    regexp_replace(corvantis_private.fold_text(p_title), '[^\s<>()"'',;]*@[^\s<>()"'',;]*', ' ', 'g') as words),
       w as (select t.*, corvantis_private.compact(t.words) as compact from t)
  select distinct on (c.id) c.id, h.kind, h.evidence
  from public.clients c cross join w t
  cross join lateral (
    select 'dominio' as kind, d.domain as evidence, 1 as rank, length(d.domain) as len
      from public.client_domains d
     where d.client_id = c.id
       and case when strpos(t.title, d.domain) > 0
                then t.title ~ corvantis_private.domain_pattern(d.domain) else false end
    union all
    select 'cliente', n, 2, length(n)
      from corvantis_private.client_names(c.legal_name, c.short_name) n
     where case when strpos(t.compact, corvantis_private.compact(n)) > 0
                then t.words ~ corvantis_private.phrase_pattern(n) else false end
  ) h
  where c.firm_id = p_firm_id and c.status = 'active'
  order by c.id, h.rank, h.len desc
$$;

create function corvantis_private.evidence_text(p_kind text, p_evidence text) returns text
language sql immutable as $$
  select case p_kind
    when 'codigo' then format('El título cita el código del asunto %s.', p_evidence)
    when 'palabra_clave' then format('El título contiene la palabra clave «%s».', p_evidence)
    when 'nombre' then format('El título nombra el asunto «%s».', p_evidence)
    when 'dominio' then format('El título contiene el dominio %s del cliente.', p_evidence)
    when 'cliente' then format('El título nombra al cliente «%s».', p_evidence)
  end
$$;

create function corvantis_private.match_title(p_firm_id uuid, p_title text)
returns table (matter_id uuid, confidence numeric, match_reason jsonb)
language plpgsql stable security invoker set search_path = public, pg_temp as $$
declare
  v_matters jsonb;
  v_clients jsonb;
  v_best jsonb;
  v_client jsonb;
  v_codes integer;
  v_reason jsonb;
  v_only uuid[];
begin
  select coalesce(jsonb_agg(to_jsonb(h) order by h.strength desc, h.code), '[]') into v_matters
  from corvantis_private.matter_hits(p_firm_id, p_title) h;
  select coalesce(jsonb_agg(to_jsonb(h) order by h.kind, h.evidence), '[]') into v_clients
  from corvantis_private.client_hits(p_firm_id, p_title) h;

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

create function public.generar_sugerencias() returns integer
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_uid uuid := corvantis_private.require_user();
  v_group record;
  v_match record;
  v_pending public.suggestions;
  v_created integer := 0;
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
  loop
    -- Serialises concurrent runs: a signal is taken by exactly one of them.
    perform 1 from public.signals g where g.id = any (v_group.signal_ids) and g.suggested_at is null
      for update;
    update public.signals set suggested_at = now()
     where id = any (v_group.signal_ids) and suggested_at is null;
    continue when not found;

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
  return v_created;
end
$$;

-- Every role may execute a new function by default (and hosted projects grant the API
-- roles everything in public): only signed-in users may call the procedures, and the
-- helpers are for the procedures alone (they run as their owner and take any firm id).
revoke all on function
  public.ingest_document_signal_for_membership(uuid, text, text, timestamptz, timestamptz, date),
  public.generar_sugerencias(),
  public.confirm_suggestion(uuid, uuid, integer, text, boolean),
  public.dismiss_suggestion(uuid),
  public.save_client(uuid, text, text, text, text, text[]),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[]),
  public.save_time_entry(uuid, uuid, date, integer, text, boolean, timestamptz, timestamptz),
  public.submit_time_entries(uuid[])
from public, anon, authenticated;
revoke all on function
  corvantis_private.require_user(), corvantis_private.current_membership(),
  corvantis_private.require_admin(), corvantis_private.is_own_active_membership(uuid),
  corvantis_private.require_active_matter(uuid, uuid), corvantis_private.require_minutes(integer),
  corvantis_private.fold_text(text), corvantis_private.compact(text),
  corvantis_private.phrase_pattern(text),
  corvantis_private.code_pattern(text), corvantis_private.domain_pattern(text),
  corvantis_private.client_names(text, text), corvantis_private.matter_hits(uuid, text),
  corvantis_private.client_hits(uuid, text), corvantis_private.evidence_text(text, text),
  corvantis_private.match_title(uuid, text)
from public, anon, authenticated;
grant execute on function
  public.ingest_document_signal_for_membership(uuid, text, text, timestamptz, timestamptz, date),
  public.generar_sugerencias(),
  public.confirm_suggestion(uuid, uuid, integer, text, boolean),
  public.dismiss_suggestion(uuid),
  public.save_client(uuid, text, text, text, text, text[]),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[]),
  public.save_time_entry(uuid, uuid, date, integer, text, boolean, timestamptz, timestamptz),
  public.submit_time_entries(uuid[])
to authenticated;

