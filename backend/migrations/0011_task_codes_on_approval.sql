-- An entry on a matter of a client that requires UTBMS task codes is approved only with one:
-- the client's e-billing system would refuse the invoice line later, when it is too late to
-- ask the author. The check is added to approval; the rest of approval is as before.

create or replace function public.approve_time_entries(p_ids uuid[]) returns integer
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_ids uuid[] := corvantis_private.review_ids(p_ids);
  v_client text;
  v_count integer;
begin
  perform corvantis_private.require_user();
  if cardinality(v_ids) = 0 then
    return 0;
  end if;
  perform corvantis_private.require_reviewable(v_ids);
  select c.legal_name into v_client
    from public.time_entries t
    join public.matters m on m.id = t.matter_id
    join public.clients c on c.id = m.client_id
   where t.id = any (v_ids) and c.requires_task_codes and t.task_code is null
   order by c.legal_name
   limit 1;
  if found then
    raise exception 'El cliente % exige código de tarea UTBMS.', v_client;
  end if;
  insert into public.time_entry_reviews
    (time_entry_id, reviewer_membership_id, action, billed_minutes_before, billed_minutes_after)
  select t.id, corvantis_private.reviewing_membership(t.membership_id, t.matter_id), 'approved',
         t.billed_minutes, t.billed_minutes
  from public.time_entries t where t.id = any (v_ids);
  update public.time_entries set status = 'approved', updated_at = now() where id = any (v_ids);
  get diagnostics v_count = row_count;
  return v_count;
end
$$;
