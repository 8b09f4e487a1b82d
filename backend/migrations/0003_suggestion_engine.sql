-- The suggestion engine: turns the caller's activity signals into pending suggestions.
--
-- Signals not yet taken are grouped per work date and window title; each group becomes
-- one suggestion (or adds to a pending one of the same day and title) whose minutes are
-- the group's seconds, rounded up. The matter is deduced from the title:
--   keyword_dominio  a matter keyword and one of that matter's client domains   0.90
--   keyword          a matter keyword (one matter)                              0.75
--   keyword          several matters' keywords, the longest keyword wins        0.50
--   dominio          one client's domain; its matter when it has exactly one    0.55
--   dominio          one client's domain, several or no active matters          0.30
--   ninguno          nothing found                                              0.10
-- Matching ignores letter case and accents.

create function corvantis_private.fold_text(p_text text) returns text
language sql immutable as $$
  select lower(translate(coalesce(p_text, ''),
    'ÁÀÂÄÃÅÉÈÊËÍÌÎÏÓÒÔÖÕÚÙÛÜÑÇáàâäãåéèêëíìîïóòôöõúùûüñç',
    'AAAAAAEEEEIIIIOOOOOUUUUNCaaaaaaeeeeiiiiooooouuuunc'))
$$;

create function corvantis_private.keyword_hits(p_firm_id uuid, p_title text)
returns table (matter_id uuid, client_id uuid, keyword text, code text)
language sql stable security invoker set search_path = public, pg_temp as $$
  -- Active matters whose keyword appears in the title, with their longest such keyword.
  select distinct on (x.id) x.id, x.client_id, k.keyword, x.code
  from public.matters x
  join public.matter_keywords k on k.matter_id = x.id
  where x.firm_id = p_firm_id and x.status = 'active'
    and length(corvantis_private.fold_text(btrim(k.keyword))) > 0
    and strpos(corvantis_private.fold_text(p_title), corvantis_private.fold_text(btrim(k.keyword))) > 0
  order by x.id, length(k.keyword) desc
$$;

create function corvantis_private.match_title(p_firm_id uuid, p_title text)
returns table (matter_id uuid, confidence numeric, match_reason jsonb)
language plpgsql stable security invoker set search_path = public, pg_temp as $$
declare
  v_title text := corvantis_private.fold_text(p_title);
  v_kw record;
  v_kw_count integer;
  v_both record;
  v_clients uuid[];
  v_domain text;
  v_matters uuid[];
begin
  select count(*) into v_kw_count from corvantis_private.keyword_hits(p_firm_id, p_title);

  select array_agg(distinct d.client_id) into v_clients
  from public.client_domains d
  join public.clients c on c.id = d.client_id and c.status = 'active'
  where d.firm_id = p_firm_id and strpos(v_title, corvantis_private.fold_text(d.domain)) > 0;

  if v_kw_count > 0 and v_clients is not null then
    select h.matter_id, h.keyword, d.domain into v_both
    from corvantis_private.keyword_hits(p_firm_id, p_title) h
    join public.client_domains d on d.client_id = h.client_id
    where h.client_id = any (v_clients) and strpos(v_title, corvantis_private.fold_text(d.domain)) > 0
    order by length(h.keyword) desc, h.code, length(d.domain) desc
    limit 1;
    if found then
      return query select v_both.matter_id, 0.90::numeric,
        jsonb_build_object('via', 'keyword_dominio', 'keyword', v_both.keyword, 'domain', v_both.domain);
      return;
    end if;
  end if;

  if v_kw_count > 0 then
    select h.matter_id, h.keyword into v_kw from corvantis_private.keyword_hits(p_firm_id, p_title) h
    order by length(h.keyword) desc, h.code limit 1;
    return query select v_kw.matter_id, case when v_kw_count = 1 then 0.75 else 0.50 end::numeric,
      jsonb_build_object('via', 'keyword', 'keyword', v_kw.keyword);
    return;
  end if;

  if v_clients is not null and cardinality(v_clients) = 1 then
    select d.domain into v_domain from public.client_domains d
    where d.client_id = v_clients[1] and strpos(v_title, corvantis_private.fold_text(d.domain)) > 0
    order by length(d.domain) desc limit 1;
    select array_agg(x.id) into v_matters from public.matters x
    where x.client_id = v_clients[1] and x.status = 'active';
    if v_matters is not null and cardinality(v_matters) = 1 then
      return query select v_matters[1], 0.55::numeric,
        jsonb_build_object('via', 'dominio', 'domain', v_domain, 'client_id', v_clients[1]);
    else
      return query select null::uuid, 0.30::numeric,
        jsonb_build_object('via', 'dominio', 'domain', v_domain, 'client_id', v_clients[1]);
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
           sum(extract(epoch from (g.ends_at - g.starts_at))) as seconds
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
      update public.suggestions set suggested_minutes = v_minutes where id = v_pending.id;
    else
      select * into v_match from corvantis_private.match_title(v_group.firm_id, v_group.title);
      v_minutes := least(1440, greatest(1, ceil(v_group.seconds / 60.0)::integer));
      insert into public.suggestions
        (membership_id, signal_id, work_date, window_title, matter_id, suggested_minutes,
         suggested_description, confidence, match_reason, created_at)
      values
        (v_group.membership_id, v_group.signal_ids[1], v_group.work_date, v_group.title,
         v_match.matter_id, v_minutes, nullif(v_group.title, ''), v_match.confidence,
         v_match.match_reason, clock_timestamp());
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
  corvantis_private.fold_text(text), corvantis_private.keyword_hits(uuid, text),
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

