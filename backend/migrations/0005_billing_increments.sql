-- Billing increments: firms bill time in steps (0.1 h = 6 minutes is the usual one; some
-- clients require 15 minutes). The firm sets its step, a matter may override it, and every
-- time entry carries the minutes it bills: its duration rounded up to the step.
--
-- The billed figure is stored with the entry, so that reads return it beside the other
-- columns and a later change of step reaches only the entries still editable (draft and
-- returned); what was submitted, approved or invoiced keeps the figure it was sent with.
-- Entries already sent when steps came in were sent without one: they carry none (null).

alter table public.firms
  add column billing_increment_minutes integer not null default 6
    constraint firms_billing_increment_minutes_range check (billing_increment_minutes between 1 and 60);

alter table public.matters
  add column billing_increment_minutes integer
    constraint matters_billing_increment_minutes_range check (billing_increment_minutes between 1 and 60);

alter table public.time_entries
  add column billed_minutes integer
    constraint time_entries_billed_minutes_range check (billed_minutes >= 0);

create function corvantis_private.billed_minutes(p_minutes integer, p_billable boolean, p_increment integer)
returns integer
language sql immutable as $$
  select case
    when not coalesce(p_billable, false) or coalesce(p_minutes, 0) <= 0 then 0
    else ((p_minutes + p_increment - 1) / p_increment) * p_increment
  end
$$;

-- The step of a matter: its own, else its firm's.
create function corvantis_private.matter_increment(p_matter_id uuid) returns integer
language sql stable security definer set search_path = public, pg_temp as $$
  select coalesce(x.billing_increment_minutes, f.billing_increment_minutes, 6)
  from public.matters x join public.firms f on f.id = x.firm_id
  where x.id = p_matter_id
$$;

create function corvantis_private.set_billed_minutes() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  new.billed_minutes := corvantis_private.billed_minutes(
    new.duration_minutes, new.is_billable, corvantis_private.matter_increment(new.matter_id));
  return new;
end
$$;

create trigger time_entries_billed_minutes
  before insert or update of duration_minutes, is_billable, matter_id on public.time_entries
  for each row execute function corvantis_private.set_billed_minutes();

-- Existing entries still editable bill at the default step of their firm, in one pass over
-- them alone: this file holds its tables locked until it ends.
update public.time_entries t
   set billed_minutes = corvantis_private.billed_minutes(t.duration_minutes, t.is_billable, 6)
 where t.status in ('draft', 'returned');

create function corvantis_private.require_increment(p_minutes integer) returns void
language plpgsql immutable as $$
begin
  if p_minutes is not null and (p_minutes < 1 or p_minutes > 60) then
    raise exception 'El incremento de facturación debe estar entre 1 y 60 minutos.';
  end if;
end
$$;

-- Entries still editable follow a new step; the others keep theirs.
create function corvantis_private.rebill_editable(p_firm_id uuid, p_matter_id uuid) returns void
language sql security definer set search_path = public, pg_temp as $$
  update public.time_entries t
     set billed_minutes = corvantis_private.billed_minutes(
           t.duration_minutes, t.is_billable, corvantis_private.matter_increment(t.matter_id))
    from public.matters x
   where x.id = t.matter_id and x.firm_id = p_firm_id
     and (p_matter_id is null or x.id = p_matter_id)
     and t.status in ('draft', 'returned')
$$;

create function public.save_firm_settings(p_billing_increment_minutes integer) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
begin
  if p_billing_increment_minutes is null then
    raise exception 'Elige el incremento de facturación.';
  end if;
  perform corvantis_private.require_increment(p_billing_increment_minutes);
  update public.firms set billing_increment_minutes = p_billing_increment_minutes
   where id = v_m.firm_id;
  perform corvantis_private.rebill_editable(v_m.firm_id, null);
end
$$;

-- save_matter gains the matter's own step (none: the firm's). The earlier form is replaced,
-- so that a call without the new argument still finds exactly one procedure.
drop function public.save_matter(uuid, uuid, text, text, text, text, uuid, text[]);

create function public.save_matter(
  p_matter_id uuid,
  p_client_id uuid,
  p_code text,
  p_name text,
  p_description text,
  p_practice_area text,
  p_responsible uuid,
  p_keywords text[],
  p_billing_increment_minutes integer default null
) returns uuid
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_m public.firm_memberships := corvantis_private.require_admin();
  v_id uuid;
  v_keywords text[] := '{}';
  v_before integer;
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
  perform corvantis_private.require_increment(p_billing_increment_minutes);
  if exists (select 1 from public.matters x
             where x.firm_id = v_m.firm_id and x.code = btrim(p_code)
               and x.id is distinct from p_matter_id) then
    raise exception 'Ya existe un asunto con el código «%» en la firma.', btrim(p_code);
  end if;
  -- Each keyword once, ignoring case, in the order given, within the same bounds as before.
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
      (firm_id, client_id, code, name, description, practice_area, responsible_membership_id, status,
       billing_increment_minutes)
    values
      (v_m.firm_id, p_client_id, btrim(p_code), btrim(p_name), btrim(coalesce(p_description, '')),
       btrim(coalesce(p_practice_area, '')), p_responsible, 'active', p_billing_increment_minutes)
    returning id into v_id;
  else
    select x.billing_increment_minutes into v_before from public.matters x
     where x.id = p_matter_id and x.firm_id = v_m.firm_id;
    update public.matters
       set client_id = p_client_id, code = btrim(p_code), name = btrim(p_name),
           description = btrim(coalesce(p_description, '')),
           practice_area = btrim(coalesce(p_practice_area, '')),
           responsible_membership_id = p_responsible,
           billing_increment_minutes = p_billing_increment_minutes
     where id = p_matter_id and firm_id = v_m.firm_id
     returning id into v_id;
    if v_id is null then
      raise exception 'El asunto no existe en tu firma.';
    end if;
    delete from public.matter_keywords where matter_id = v_id;
    if v_before is distinct from p_billing_increment_minutes then
      perform corvantis_private.rebill_editable(v_m.firm_id, v_id);
    end if;
  end if;
  insert into public.matter_keywords (matter_id, keyword) select v_id, k from unnest(v_keywords) k;
  return v_id;
end
$$;

-- As with the earlier procedures: only signed-in users call them, the helpers serve them alone.
revoke all on function
  public.save_firm_settings(integer),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[], integer)
from public, anon, authenticated;
revoke all on function
  corvantis_private.billed_minutes(integer, boolean, integer),
  corvantis_private.matter_increment(uuid),
  corvantis_private.set_billed_minutes(),
  corvantis_private.require_increment(integer),
  corvantis_private.rebill_editable(uuid, uuid)
from public, anon, authenticated;
grant execute on function
  public.save_firm_settings(integer),
  public.save_matter(uuid, uuid, text, text, text, text, uuid, text[], integer)
to authenticated;
