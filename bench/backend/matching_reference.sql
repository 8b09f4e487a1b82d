-- The suggestion engine's former matching rules (plain substrings of keywords and domains),
-- kept only as the reference the matching benchmark compares against.
create function bench_reference.fold_text(p_text text) returns text
language sql immutable as $$
  select lower(translate(coalesce(p_text, ''),
    'ÁÀÂÄÃÅÉÈÊËÍÌÎÏÓÒÔÖÕÚÙÛÜÑÇáàâäãåéèêëíìîïóòôöõúùûüñç',
    'AAAAAAEEEEIIIIOOOOOUUUUNCaaaaaaeeeeiiiiooooouuuunc'))
$$;

create function bench_reference.keyword_hits(p_firm_id uuid, p_title text)
returns table (matter_id uuid, client_id uuid, keyword text, code text)
language sql stable security definer set search_path = public, pg_temp as $$
  -- Active matters whose keyword appears in the title, with their longest such keyword.
  select distinct on (x.id) x.id, x.client_id, k.keyword, x.code
  from public.matters x
  join public.matter_keywords k on k.matter_id = x.id
  where x.firm_id = p_firm_id and x.status = 'active'
    and length(bench_reference.fold_text(btrim(k.keyword))) > 0
    and strpos(bench_reference.fold_text(p_title), bench_reference.fold_text(btrim(k.keyword))) > 0
  order by x.id, length(k.keyword) desc
$$;

create function bench_reference.match_title(p_firm_id uuid, p_title text)
returns table (matter_id uuid, confidence numeric, match_reason jsonb)
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_title text := bench_reference.fold_text(p_title);
  v_kw record;
  v_kw_count integer;
  v_both record;
  v_clients uuid[];
  v_domain text;
  v_matters uuid[];
begin
  select count(*) into v_kw_count from bench_reference.keyword_hits(p_firm_id, p_title);

  select array_agg(distinct d.client_id) into v_clients
  from public.client_domains d
  join public.clients c on c.id = d.client_id and c.status = 'active'
  where d.firm_id = p_firm_id and strpos(v_title, bench_reference.fold_text(d.domain)) > 0;

  if v_kw_count > 0 and v_clients is not null then
    select h.matter_id, h.keyword, d.domain into v_both
    from bench_reference.keyword_hits(p_firm_id, p_title) h
    join public.client_domains d on d.client_id = h.client_id
    where h.client_id = any (v_clients) and strpos(v_title, bench_reference.fold_text(d.domain)) > 0
    order by length(h.keyword) desc, h.code, length(d.domain) desc
    limit 1;
    if found then
      return query select v_both.matter_id, 0.90::numeric,
        jsonb_build_object('via', 'keyword_dominio', 'keyword', v_both.keyword, 'domain', v_both.domain);
      return;
    end if;
  end if;

  if v_kw_count > 0 then
    select h.matter_id, h.keyword into v_kw from bench_reference.keyword_hits(p_firm_id, p_title) h
    order by length(h.keyword) desc, h.code limit 1;
    return query select v_kw.matter_id, case when v_kw_count = 1 then 0.75 else 0.50 end::numeric,
      jsonb_build_object('via', 'keyword', 'keyword', v_kw.keyword);
    return;
  end if;

  if v_clients is not null and cardinality(v_clients) = 1 then
    select d.domain into v_domain from public.client_domains d
    where d.client_id = v_clients[1] and strpos(v_title, bench_reference.fold_text(d.domain)) > 0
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

