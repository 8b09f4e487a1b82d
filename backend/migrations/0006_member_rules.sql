-- Personal rules: a member teaches the suggestion engine that a phrase of their window
-- titles means one matter. Rules belong to one membership and are tried before the firm's
-- records, for that member's suggestions only.

create table public.member_rules (
  id uuid primary key default gen_random_uuid(),
  membership_id uuid not null references public.firm_memberships (id) on delete cascade,
  phrase text not null check (char_length(phrase) between 3 and 200),
  matter_id uuid not null references public.matters (id) on delete cascade,
  created_at timestamptz not null default now(),
  -- The phrase as matching sees it (folded): one rule per phrase, so saving the phrase
  -- again re-points the rule.
  phrase_key text not null,
  unique (membership_id, phrase_key)
);
create index member_rules_matter on public.member_rules (matter_id);

alter table public.member_rules enable row level security;
create policy member_rules_read on public.member_rules for select to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids()));
create policy member_rules_delete on public.member_rules for delete to authenticated
  using (membership_id in (select corvantis_private.active_membership_ids()));
revoke all on public.member_rules from public, anon, authenticated;
grant select, delete on public.member_rules to authenticated;

create function public.save_member_rule(p_phrase text, p_matter_id uuid)
returns public.member_rules
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.current_membership();
  v_phrase text := btrim(coalesce(p_phrase, ''));
  v_rule public.member_rules;
begin
  if char_length(v_phrase) < 3 or char_length(v_phrase) > 200 then
    raise exception 'La frase de la regla debe tener entre 3 y 200 caracteres.';
  end if;
  if corvantis_private.phrase_pattern(v_phrase) is null then
    raise exception 'La frase de la regla debe contener letras o números.';
  end if;
  perform corvantis_private.require_active_matter(v_m.firm_id, p_matter_id);
  insert into public.member_rules (membership_id, phrase, matter_id, phrase_key)
  values (v_m.id, v_phrase, p_matter_id, corvantis_private.fold_text(v_phrase))
  on conflict (membership_id, phrase_key)
  do update set phrase = excluded.phrase, matter_id = excluded.matter_id, created_at = now()
  returning * into v_rule;
  return v_rule;
end
$$;

create function public.delete_member_rule(p_rule_id uuid) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.current_membership();
begin
  delete from public.member_rules r where r.id = p_rule_id and r.membership_id = v_m.id;
  if not found then
    raise exception 'La regla no existe.';
  end if;
end
$$;

-- The rule of the caller's membership in the firm that the title names, as a match: whole
-- words, folded like keywords; the longest phrase wins, then the newest rule. Only rules on
-- matters still active count.
create function corvantis_private.member_rule_match(p_firm_id uuid, p_title text)
returns table (matter_id uuid, confidence numeric, match_reason jsonb)
language sql stable security definer set search_path = public, pg_temp as $$
  with t as (select corvantis_private.fold_text(p_title) as title,
                    corvantis_private.compact(p_title) as compact)
  select r.matter_id, 0.90::numeric,
         jsonb_build_object('via', 'regla', 'regla', r.phrase,
                            'detalle', format('Coincide con tu regla «%s».', r.phrase))
  from public.member_rules r
  join public.firm_memberships m on m.id = r.membership_id
  join public.matters x on x.id = r.matter_id
  cross join t
  where m.user_id = auth.uid() and m.firm_id = p_firm_id and m.status = 'active'
    and x.firm_id = p_firm_id and x.status = 'active'
    and case when strpos(t.compact, corvantis_private.compact(r.phrase)) > 0
             then t.title ~ corvantis_private.phrase_pattern(r.phrase) else false end
  order by length(corvantis_private.fold_text(r.phrase)) desc, r.created_at desc, r.id
  limit 1
$$;

-- The engine's title matching with the member's rules in front. Suggestions are only made
-- for the caller's own signals, so the caller's rules are the member's rules.
alter function corvantis_private.match_title(uuid, text) rename to match_title_records;
create function corvantis_private.match_title(p_firm_id uuid, p_title text)
returns table (matter_id uuid, confidence numeric, match_reason jsonb)
language plpgsql stable security invoker set search_path = public, pg_temp as $$
begin
  return query select * from corvantis_private.member_rule_match(p_firm_id, p_title);
  if found then
    return;
  end if;
  return query select * from corvantis_private.match_title_records(p_firm_id, p_title);
end
$$;

revoke all on function
  public.save_member_rule(text, uuid), public.delete_member_rule(uuid)
from public, anon, authenticated;
revoke all on function
  corvantis_private.member_rule_match(uuid, text), corvantis_private.match_title(uuid, text)
from public, anon, authenticated;
grant execute on function
  public.save_member_rule(text, uuid), public.delete_member_rule(uuid)
to authenticated;
